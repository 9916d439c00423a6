#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "clipboard/clipboard_state.hpp"
#include "platform/fake/fake_platform.hpp"
#include "translate/selection.hpp"

namespace nimbrel::translate {
namespace {

using namespace std::chrono_literals;
using platform::KeyStroke;
namespace vk = platform::vk;

constexpr std::uint16_t kHotkeyKey = 'T';

// The Ctrl+C exchange with an application in front that does not own the primary selection: the
// application copies its selection when Ctrl+C reaches it, which here is every Ctrl+C sent while
// the hotkey's last key is up (while it is down, a real X server gives the keys to the hotkey's
// grab, that is to this program).
class SelectionCapture : public ::testing::Test {
protected:
    void SetUp() override {
        fake.desktop_windows->add_window(0x500001, 41);
        fake.desktop_windows->set_foreground(0x500001);
        fake.selections->primary_pid = 99;  // another application owns the primary selection
        fake.clipboard->copy_text(0x500001, "user clip");
        fake.keyboard->on_send([this](const std::vector<KeyStroke>& strokes) {
            const bool copy = std::find(strokes.begin(), strokes.end(), KeyStroke{vk::kC, true, false}) != strokes.end();
            if (!copy) return;
            if (fake.keyboard->is_key_down(kHotkeyKey)) {
                ++swallowed;
                return;
            }
            fake.selections->copy("the selected words");
        });
    }
    void TearDown() override {
        fake.keyboard->on_send(nullptr);
        if (user.joinable()) user.join();
    }

    platform::fake::FakePlatform fake;
    platform::Platform p = fake.platform();
    clipboard::ClipboardState state;
    std::atomic<int> swallowed{0};
    std::thread user;
};

TEST_F(SelectionCapture, CtrlCWaitsForTheHotkeysLastKeyToBeLetGo) {
    // The user still holds Ctrl+Alt+T when the capture starts and lets go a moment later.
    for (auto key : {vk::kLeftControl, vk::kLeftAlt, kHotkeyKey}) fake.keyboard->hold(key);
    user = std::thread([this] {
        std::this_thread::sleep_for(100ms);
        fake.keyboard->release(kHotkeyKey);
    });
    const auto capture = get_selected_text(p, state);
    EXPECT_EQ(swallowed.load(), 0) << "Ctrl+C was sent while the hotkey's key was still down";
    EXPECT_EQ(capture.route, CaptureRoute::CopyExchange);
    EXPECT_EQ(capture.text, "the selected words");
    // The modifiers still held are let go before the copy's own Control goes down.
    const auto sent = fake.keyboard->sent();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0], (KeyStroke{vk::kLeftControl, false, false}));
    EXPECT_EQ(sent[1], (KeyStroke{vk::kLeftAlt, false, false}));
}

TEST_F(SelectionCapture, AKeyHeldOnAndOnDoesNotStopTheCapture) {
    // Held past the wait: Ctrl+C goes out anyway, and what it gets is the result.
    fake.keyboard->hold(kHotkeyKey);
    const auto capture = get_selected_text(p, state);
    EXPECT_EQ(swallowed.load(), 1);
    EXPECT_EQ(capture.route, CaptureRoute::CopyExchange);
    EXPECT_EQ(capture.text, std::nullopt);
}

}  // namespace
}  // namespace nimbrel::translate
