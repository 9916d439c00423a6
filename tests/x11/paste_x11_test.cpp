#include <gtest/gtest.h>

#include <thread>

#include "clipboard/paste.hpp"
#include "platform/linux/x11_clipboard_writer.hpp"
#include "platform/linux/x11_connection.hpp"
#include "platform/linux/x11_desktop_windows.hpp"
#include "platform/linux/x11_keyboard_input.hpp"
#include "x11/clipboard_x11_support.hpp"

namespace nimbrel::clipboard {
namespace {

using namespace platform::linux_backend;
using testing::wait_until;

class SteadyClock final : public platform::Clock {
public:
    std::int64_t now_micros() const override {
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
    std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::milliseconds d) const override { std::this_thread::sleep_for(d); }
};

platform::Platform x11_platform() {
    platform::Platform p;
    p.clock = std::make_shared<SteadyClock>();
    p.clipboard_writer = std::make_shared<X11ClipboardWriter>();
    p.keyboard = std::make_shared<X11KeyboardInput>();
    p.desktop_windows = std::make_shared<X11DesktopWindows>();
    return p;
}

TEST(PasteIntoAnotherApplication, TextReachesTheFieldThatHadTheFocus) {
    auto p = x11_platform();
    ClipboardState state;
    testing::PasteTarget target;
    ASSERT_NE(target.window(), 0u) << "the helper window did not come up";
    ASSERT_TRUE(wait_until([&] { return p.desktop_windows->foreground_window() == target.window(); }));
    EXPECT_EQ(remember_previous_app(p, state), static_cast<std::uint32_t>(target.pid()));
    EXPECT_EQ(previous_app_name(p, state), std::optional<std::string>("nimbrel_paste_target"));

    // The program's own window takes the focus, as the panel does.
    auto conn = X11Connection::open();
    ASSERT_TRUE(conn);
    ::Window panel = XCreateSimpleWindow(conn->display(), conn->root(), 500, 500, 300, 100, 0, 0, 0);
    XMapWindow(conn->display(), panel);
    XSync(conn->display(), False);
    ASSERT_TRUE(wait_until([&] { return p.desktop_windows->foreground_window() == panel; }));
    EXPECT_FALSE(previous_app_is_foreground(p, state));

    const std::string text = "pasted \xE2\x9C\x93 from history";
    ASSERT_TRUE(write_text_to_clipboard(p, state, text));
    activate_previous_app(p, state);
    ASSERT_TRUE(wait_until([&] { return previous_app_is_foreground(p, state); }));
    EXPECT_TRUE(simulate_paste(p));
    EXPECT_TRUE(wait_until([&] { return target.text() == text; })) << target.status();
    XDestroyWindow(conn->display(), panel);
    XSync(conn->display(), False);
}

}  // namespace
}  // namespace nimbrel::clipboard
