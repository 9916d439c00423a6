#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "clipboard/clipboard_state.hpp"
#include "clipboard/paste.hpp"
#include "platform/fake/fake_platform.hpp"
#include "translate/handler.hpp"

namespace nimbrel::translate {
namespace {

using namespace std::chrono_literals;
using platform::fake::FakeTarget;

constexpr std::uint32_t kTargetPid = 77;
constexpr std::uint32_t kWatcherPid = 90;  // another program that reads every new clipboard
constexpr unsigned long kUserCopyWindow = 0x600001;

std::optional<std::string> text_of(const std::vector<FakeTarget>& targets) {
    for (const auto& t : targets) {
        if (t.name == "UTF8_STRING") return std::string(t.data.begin(), t.data.end());
    }
    return std::nullopt;
}

// Putting the translation over the selection: the application in front reads the pasted text
// when it gets round to it, and the user's clipboard comes back only after that.
class PasteBack : public ::testing::Test {
protected:
    void SetUp() override {
        fake.desktop_windows->add_window(0x400001, kTargetPid);
        fake.desktop_windows->add_process(kTargetPid, "/usr/bin/editor");
        fake.desktop_windows->set_foreground(0x400001);
        clipboard::remember_previous_app(p, clipboard::clipboard_state(*app));
        fake.clipboard->copy_text(kUserCopyWindow, "user clip");
        auto saved = clipboard::save_clipboard(p);
        ASSERT_TRUE(saved) << saved.error();
        snapshot = *saved;
    }
    void TearDown() override {
        fake.keyboard->on_send(nullptr);
        if (reader.joinable()) reader.join();
    }

    platform::fake::FakePlatform fake;
    platform::Platform p = fake.platform();
    std::shared_ptr<framework::App> app = std::make_shared<framework::App>(fake.platform());
    clipboard::ClipboardSnapshot snapshot;
    std::thread reader;
};

TEST_F(PasteBack, ABusyTargetReadsTheTranslationNotTheRestoredClipboard) {
    // A watcher reads at once (its read is no paste); the target itself only after 2.3 s, later
    // than any fixed pause would wait.
    std::optional<std::string> watched, pasted;
    fake.keyboard->on_send([&](const auto&) {
        reader = std::thread([&] {
            watched = text_of(fake.clipboard->paste_as(kWatcherPid));
            std::this_thread::sleep_for(2300ms);
            pasted = text_of(fake.clipboard->paste_as(kTargetPid));
        });
    });
    const auto result = paste_over_selection(*app, "traducido", snapshot);
    EXPECT_EQ(result.outcome, translate::PasteBack::Pasted);
    reader.join();
    EXPECT_EQ(watched, "traducido");
    EXPECT_EQ(pasted, "traducido");
    EXPECT_EQ(text_of(fake.clipboard->owner_targets()), "user clip");
}

TEST_F(PasteBack, ACopyMadeElsewhereMeanwhileIsKept) {
    fake.keyboard->on_send([&](const auto&) {
        reader = std::thread([&] {
            std::this_thread::sleep_for(50ms);
            fake.clipboard->copy_text(kUserCopyWindow, "newer copy");
        });
    });
    EXPECT_EQ(paste_over_selection(*app, "traducido", snapshot).outcome, translate::PasteBack::Pasted);
    reader.join();
    EXPECT_EQ(text_of(fake.clipboard->owner_targets()), "newer copy");
}

TEST_F(PasteBack, NoCtrlVWhenTheTargetIsGoneAndTheClipboardComesBack) {
    fake.desktop_windows->remove_window(0x400001);
    EXPECT_EQ(paste_over_selection(*app, "traducido", snapshot).outcome, translate::PasteBack::NotInFront);
    EXPECT_TRUE(fake.keyboard->sent().empty());
    EXPECT_EQ(text_of(fake.clipboard->owner_targets()), "user clip");
}

}  // namespace
}  // namespace nimbrel::translate
