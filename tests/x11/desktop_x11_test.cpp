// GoogleTest first: Xlib defines None as a macro.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
// clang-format on
#include <unistd.h>

#include <chrono>

#include "framework/cursor_screen.hpp"
#include "base/png_codec.hpp"
#include "capture/screen_grab.hpp"
#include "platform/linux/x11_connection.hpp"
#include "platform/linux/x11_desktop_windows.hpp"
#include "platform/linux/x11_keyboard_input.hpp"
#include "platform/linux/x11_screens.hpp"
#include "x11/clipboard_x11_support.hpp"

namespace nimbrel::platform::linux_backend {
namespace {

using testing::wait_until;

// A top-level window of a made-up application, published the way toolkits do it.
class TestWindow {
public:
    TestWindow(X11Connection& conn, const std::string& host, std::uint32_t pid, const char* instance,
               const char* cls, unsigned long background = 0, int x = 100, int y = 100)
        : conn_(conn) {
        Display* d = conn.display();
        window_ = XCreateSimpleWindow(d, conn.root(), x, y, 200, 150, 0, 0, background);
        XTextProperty machine;
        char* host_c = const_cast<char*>(host.c_str());
        XStringListToTextProperty(&host_c, 1, &machine);
        XSetWMClientMachine(d, window_, &machine);
        XFree(machine.value);
        long pid_value = pid;
        XChangeProperty(d, window_, conn.atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&pid_value), 1);
        XClassHint hint{const_cast<char*>(instance), const_cast<char*>(cls)};
        XSetClassHint(d, window_, &hint);
        XSelectInput(d, window_, ExposureMask);
        XMapWindow(d, window_);
        XSync(d, False);
    }
    ~TestWindow() {
        XDestroyWindow(conn_.display(), window_);
        XSync(conn_.display(), False);
    }
    ::Window id() const { return window_; }

private:
    X11Connection& conn_;
    ::Window window_;
};

TEST(X11DesktopWindows, ForegroundWindowItsProcessAndClass) {
    auto conn = X11Connection::open();
    ASSERT_TRUE(conn);
    X11DesktopWindows windows;
    TestWindow mine(*conn, local_host_name(), static_cast<std::uint32_t>(getpid()), "keepassxc", "KeePassXC");
    ASSERT_TRUE(wait_until([&] { return windows.foreground_window() == mine.id(); })) << "openbox did not focus it";
    EXPECT_TRUE(windows.window_exists(mine.id()));
    EXPECT_EQ(windows.window_process_id(mine.id()), static_cast<std::uint32_t>(getpid()));
    auto image = windows.process_image_path(static_cast<std::uint32_t>(getpid()));
    ASSERT_TRUE(image);
    EXPECT_EQ(std::filesystem::path(*image), std::filesystem::read_symlink("/proc/self/exe"));
    auto cls = windows.window_class(mine.id());
    ASSERT_TRUE(cls);
    EXPECT_EQ(cls->instance, "keepassxc");
    EXPECT_EQ(cls->name, "KeePassXC");

    // A process id published by another machine names no process here.
    TestWindow remote(*conn, "some-other-host", 1, "remote", "Remote");
    EXPECT_EQ(windows.window_process_id(remote.id()), 0u);
    EXPECT_TRUE(windows.window_class(remote.id()));
}

TEST(X11DesktopWindows, ActivationBringsAnEarlierWindowBackAndStaleIdsAreHarmless) {
    auto conn = X11Connection::open();
    ASSERT_TRUE(conn);
    X11DesktopWindows windows;
    TestWindow first(*conn, local_host_name(), 1, "first", "First");
    ASSERT_TRUE(wait_until([&] { return windows.foreground_window() == first.id(); }));
    TestWindow second(*conn, local_host_name(), 1, "second", "Second", 0, 400, 100);
    ASSERT_TRUE(wait_until([&] { return windows.foreground_window() == second.id(); }));
    windows.activate_window(first.id());
    EXPECT_TRUE(wait_until([&] { return windows.foreground_window() == first.id(); }));

    // A window that no longer exists: every query answers "nothing" and the process lives on.
    ::Window gone = XCreateSimpleWindow(conn->display(), conn->root(), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(conn->display(), gone);
    XSync(conn->display(), False);
    EXPECT_FALSE(windows.window_exists(gone));
    EXPECT_EQ(windows.window_process_id(gone), 0u);
    EXPECT_FALSE(windows.window_class(gone));
    windows.activate_window(gone);
    EXPECT_FALSE(windows.window_exists(0));
}

TEST(X11DesktopWindows, WaitingForTheFocusEndsAsItArrivesOrAtTheLimit) {
    using namespace std::chrono;
    auto conn = X11Connection::open();
    ASSERT_TRUE(conn);
    X11DesktopWindows windows;
    TestWindow first(*conn, local_host_name(), 1, "first", "First");
    ASSERT_TRUE(wait_until([&] { return windows.foreground_window() == first.id(); }));
    TestWindow second(*conn, local_host_name(), 1, "second", "Second", 0, 400, 100);
    ASSERT_TRUE(wait_until([&] { return windows.foreground_window() == second.id(); }));
    auto elapsed = [](steady_clock::time_point since) {
        return duration_cast<milliseconds>(steady_clock::now() - since);
    };

    // Not asked to the front: the wait runs to its limit.
    auto started = steady_clock::now();
    EXPECT_FALSE(windows.wait_until_focused(first.id(), milliseconds(150)));
    EXPECT_GE(elapsed(started), milliseconds(150));

    // Asked: the wait ends when the window manager has moved the focus, well before the limit.
    windows.activate_window(first.id());
    started = steady_clock::now();
    EXPECT_TRUE(windows.wait_until_focused(first.id(), milliseconds(3000)));
    EXPECT_LT(elapsed(started), milliseconds(1000));
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(conn->display(), &focus, &revert);
    EXPECT_EQ(focus, first.id());

    // Already there: at once; a window that is gone: never.
    started = steady_clock::now();
    EXPECT_TRUE(windows.wait_until_focused(first.id(), milliseconds(3000)));
    EXPECT_LT(elapsed(started), milliseconds(100));
    EXPECT_FALSE(windows.wait_until_focused(0, milliseconds(50)));
}

TEST(X11KeyboardInput, SentKeysAreSeenHeldAndReleased) {
    X11KeyboardInput keyboard;
    ASSERT_FALSE(keyboard.is_key_down(vk::kLeftShift));
    EXPECT_EQ(keyboard.send({{vk::kLeftShift, true, false}}), 1u);
    EXPECT_TRUE(keyboard.is_key_down(vk::kLeftShift));
    EXPECT_FALSE(keyboard.is_key_down(vk::kRightShift));
    EXPECT_EQ(keyboard.send({{vk::kLeftShift, false, false}}), 1u);
    EXPECT_FALSE(keyboard.is_key_down(vk::kLeftShift));
    // A key without a code on this keyboard sends nothing at all, so no modifier stays held.
    EXPECT_EQ(keyboard.send({{vk::kLeftControl, true, false}, {0x07, true, false}}), 0u);
    EXPECT_FALSE(keyboard.is_key_down(vk::kLeftControl));
}

TEST(X11Screens, MonitorsWorkAreaAndAnOpaqueGrab) {
    X11Screens screens;
    auto monitors = screens.monitors();
    ASSERT_FALSE(monitors.empty());
    EXPECT_EQ(monitors[0].rect, (ScreenRect{0, 0, 1920, 1080}));
    EXPECT_TRUE(monitors[0].primary);
    EXPECT_EQ(monitors[0].scale, std::optional<double>(1.0));
    // The work area lies inside the monitor.
    EXPECT_GE(monitors[0].work.x, 0);
    EXPECT_LE(monitors[0].work.width, 1920);
    EXPECT_TRUE(screens.cursor_position());

    auto conn = X11Connection::open();
    ASSERT_TRUE(conn);
    XColor red{};
    red.red = 0xFFFF;
    XAllocColor(conn->display(), DefaultColormap(conn->display(), DefaultScreen(conn->display())), &red);
    TestWindow painted(*conn, local_host_name(), 1, "paint", "Paint", red.pixel, 300, 300);
    XWindowAttributes attrs{};
    ASSERT_TRUE(wait_until([&] {
        XGetWindowAttributes(conn->display(), painted.id(), &attrs);
        return attrs.map_state == IsViewable;
    }));
    int x = 0, y = 0;
    ::Window child;
    XTranslateCoordinates(conn->display(), painted.id(), conn->root(), 0, 0, &x, &y, &child);
    framework::CursorScreen where{};
    where.physical_x = x + 10;
    where.physical_y = y + 10;
    where.physical_width = 20;
    where.physical_height = 20;
    std::optional<base::RgbaImage> img;
    ASSERT_TRUE(wait_until([&] {
        auto grab = capture::capture_full_screen(screens, where);
        if (!grab) return false;
        auto decoded = base::decode_png_rgba(*grab);
        if (!decoded) return false;
        img = std::move(*decoded);
        return img->pixels[0] == 255 && img->pixels[1] == 0;
    }));
    for (std::size_t i = 0; i < img->pixels.size(); i += 4) {
        ASSERT_EQ(img->pixels[i], 255);
        ASSERT_EQ(img->pixels[i + 2], 0);
        ASSERT_EQ(img->pixels[i + 3], 255);
    }
    auto past = screens.grab(ScreenRect{1900, 1000, 100, 100});  // reaches past the screen
    ASSERT_FALSE(past);
    EXPECT_FALSE(past.error().empty());
}

// Both ways of grabbing (a shared segment kept between grabs of one size, and the copy through
// the connection) see what the screen shows now, whatever size was grabbed before.
TEST(X11Screens, GrabsFollowTheScreenWithAndWithoutSharedMemory) {
    auto conn = X11Connection::open();
    ASSERT_TRUE(conn);
    Display* d = conn->display();
    auto colour = [&](unsigned short r, unsigned short g, unsigned short b) {
        XColor c{};
        c.red = r;
        c.green = g;
        c.blue = b;
        XAllocColor(d, DefaultColormap(d, DefaultScreen(d)), &c);
        return c.pixel;
    };
    const unsigned long red = colour(0xFFFF, 0, 0), blue = colour(0, 0, 0xFFFF);
    TestWindow painted(*conn, local_host_name(), 1, "paint", "Paint", red, 300, 300);
    XWindowAttributes attrs{};
    ASSERT_TRUE(wait_until([&] {
        XGetWindowAttributes(d, painted.id(), &attrs);
        return attrs.map_state == IsViewable;
    }));
    int x = 0, y = 0;
    ::Window child;
    XTranslateCoordinates(d, painted.id(), conn->root(), 0, 0, &x, &y, &child);
    auto repaint = [&](unsigned long pixel) {
        XSetWindowBackground(d, painted.id(), pixel);
        XClearWindow(d, painted.id());
        XSync(d, False);
    };
    // Every pixel of the grab is the colour (red, green, blue), and the grab has the asked size.
    auto shows = [](const base::Result<ScreenPixels>& p, int w, int h, std::uint8_t r, std::uint8_t b) {
        if (!p || p->width != static_cast<std::uint32_t>(w) || p->height != static_cast<std::uint32_t>(h)) return false;
        for (std::size_t i = 0; i < p->rgba.size(); i += 4) {
            if (p->rgba[i] != r || p->rgba[i + 1] != 0 || p->rgba[i + 2] != b) return false;
        }
        return true;
    };
    for (bool shared : {true, false}) {
        SCOPED_TRACE(shared ? "shared memory" : "through the connection");
        X11Screens screens(shared);
        repaint(red);
        ASSERT_TRUE(wait_until([&] { return shows(screens.grab({x + 5, y + 5, 40, 30}), 40, 30, 255, 0); }));
        repaint(blue);
        ASSERT_TRUE(wait_until([&] { return shows(screens.grab({x + 5, y + 5, 40, 30}), 40, 30, 0, 255); }));
        EXPECT_TRUE(shows(screens.grab({x + 10, y + 20, 64, 48}), 64, 48, 0, 255));
        repaint(red);
        ASSERT_TRUE(wait_until([&] { return shows(screens.grab({x + 5, y + 5, 40, 30}), 40, 30, 255, 0); }));
        EXPECT_FALSE(screens.grab(ScreenRect{1900, 1000, 100, 100}));
        EXPECT_TRUE(shows(screens.grab({x + 1, y + 1, 8, 8}), 8, 8, 255, 0));
    }
}

}  // namespace
}  // namespace nimbrel::platform::linux_backend
