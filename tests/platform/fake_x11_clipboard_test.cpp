// The fake X11 clipboard's controls for the program's writer, which the tests of pastes, restores
// and captures lean on: refused opens, a publish that fails, and reads of the program's content.
#include "platform/fake/fake_x11_clipboard.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace nimbrel::platform::fake {
namespace {

using namespace std::chrono_literals;

bool publish_text(ClipboardWriter& writer, const std::string& text) {
    if (!writer.open()) return false;
    (void)writer.empty();
    writer.set_text(text);
    return bool(writer.finish());
}

TEST(FakeX11ClipboardWriter, RefusesTheOpensItWasToldToAndASecondOpenWhileOpen) {
    FakeX11Clipboard clipboard;
    auto writer = clipboard.writer();
    clipboard.fail_opens(2);
    EXPECT_FALSE(writer->open());
    EXPECT_FALSE(writer->open());
    ASSERT_TRUE(writer->open());
    EXPECT_EQ(writer->open(), base::failure("the clipboard is open in another task"));
    EXPECT_TRUE(writer->finish());
    EXPECT_TRUE(writer->open());
    EXPECT_TRUE(writer->finish());
    EXPECT_EQ(clipboard.open_attempts(), 5);

    clipboard.fail_opens(-1);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(writer->open());
    clipboard.fail_opens(0);
    EXPECT_TRUE(writer->open());
    EXPECT_TRUE(writer->finish());
    EXPECT_EQ(clipboard.changes_published(), 0) << "nothing was set";
}

TEST(FakeX11ClipboardWriter, AFailedPublishLeavesTheOwnerAndTheNextPublishTakesIt) {
    FakeX11Clipboard clipboard;
    clipboard.copy_text(0x3100001, "the user's copy");
    clipboard.fail_next_publish("the selection could not be taken");
    auto writer = clipboard.writer();
    ASSERT_TRUE(writer->open());
    (void)writer->empty();
    writer->set_text("ours");
    EXPECT_EQ(writer->finish(), base::failure("the selection could not be taken"));
    EXPECT_EQ(clipboard.owner_window(), 0x3100001u);
    EXPECT_EQ(clipboard.changes_published(), 0);

    EXPECT_TRUE(publish_text(*writer, "ours"));
    EXPECT_EQ(clipboard.owner_window(), FakeX11Clipboard::kOwnWindow);
    EXPECT_EQ(clipboard.changes_published(), 1);
}

TEST(FakeX11ClipboardWriter, PastesCountAsReadsOfTheProgramsContentOnly) {
    FakeX11Clipboard clipboard;
    auto writer = clipboard.writer();
    clipboard.copy_text(0x3100001, "the user's copy");
    clipboard.paste_as(77);
    EXPECT_EQ(writer->content_reads(0), 0u) << "another application's content";

    ASSERT_TRUE(publish_text(*writer, "ours"));
    clipboard.paste_as(77);
    clipboard.paste_as(90);
    EXPECT_EQ(writer->content_reads(77), 1u);
    EXPECT_EQ(writer->content_reads(0), 2u);

    // A wait ends with the read it waits for, or once another application takes the clipboard.
    std::thread paster([&] {
        std::this_thread::sleep_for(20ms);
        clipboard.paste_as(77);
    });
    EXPECT_EQ(writer->wait_for_content_read(77, 1, 10s), 2u);
    paster.join();
    std::thread copier([&] {
        std::this_thread::sleep_for(20ms);
        clipboard.copy_text(0x3100001, "newer");
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(writer->wait_for_content_read(77, 2, 10s), 2u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    copier.join();
}

}  // namespace
}  // namespace nimbrel::platform::fake
