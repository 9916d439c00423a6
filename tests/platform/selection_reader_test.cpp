// The selection rules over the X11-shaped fake: one format's cap, the budget all formats of a
// change share (spent on the content targets first), and a reader whose connection is not there yet.
#include "platform/selection_reader.hpp"

#include <gtest/gtest.h>

#include "platform/fake/fake_x11_clipboard.hpp"
#include "support/result_text.hpp"

namespace nimbrel::platform {
namespace {

using fake::FakeAnswer;
using fake::FakeOwner;
using fake::FakeTarget;
using Outcome = SelectionFetcher::Outcome;

FakeTarget sized(const char* name, std::uint64_t size) {
    return FakeTarget{name, {}, FakeAnswer::Data, size};
}

TEST(SelectionReaderLimits, FormatsBeyondTheirCapOrTheChangesBudgetAreListedWithoutData) {
    struct Kept {
        std::string name;
        Outcome status;
        std::uint64_t size;
        bool operator==(const Kept&) const = default;
    };
    struct Case {
        const char* what;
        std::vector<FakeTarget> targets;
        std::vector<Kept> kept;  // in the owner's order
    };
    // 100 bytes a format, 150 for the change.
    const std::vector<Case> cases{
        {"one format above its cap", {sized("UTF8_STRING", 101), sized("STRING", 100)},
         {{"UTF8_STRING", Outcome::TooLarge, 101}, {"STRING", Outcome::Ok, 100}}},
        {"a vendor format listed first yields the budget to the content",
         {sized("application/x-vendor", 80), sized("UTF8_STRING", 10), sized("image/png", 90)},
         {{"application/x-vendor", Outcome::TooLarge, 80}, {"UTF8_STRING", Outcome::Ok, 10},
          {"image/png", Outcome::Ok, 90}}},
        {"one that does not fit what is left leaves room for a smaller one after it",
         {sized("text/html", 90), sized("UTF8_STRING", 70), sized("STRING", 50)},
         {{"text/html", Outcome::Ok, 90}, {"UTF8_STRING", Outcome::TooLarge, 70}, {"STRING", Outcome::Ok, 50}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake::FakeX11Clipboard clipboard;
        clipboard.take_ownership(FakeOwner{0x1200004, c.targets, FakeAnswer::Data});
        auto fetcher = clipboard.connect();
        auto snap = fetch_selection(*fetcher, FetchOptions{kClipboardReadBudget, 100, true, true, 150});
        ASSERT_TRUE(snap) << snap.error();
        std::vector<Kept> kept;
        for (const auto& t : snap->targets) kept.push_back(Kept{t.name, t.status, t.size});
        EXPECT_EQ(kept, c.kept);
    }
}

// Until the display can be opened every read fails with the reason and nothing is kept, so a
// later call connects; once connected, the connection is kept.
TEST(SelectionClipboardReader, ReadsFailWithTheReasonUntilTheConnectionOpens) {
    fake::FakeX11Clipboard clipboard;
    clipboard.copy_text(0x1200004, "copied while the display was away");
    bool display_up = false;
    int attempts = 0;
    SelectionClipboardReader reader(
        [&]() -> base::Result<std::unique_ptr<SelectionFetcher>> {
            ++attempts;
            if (!display_up) return base::failure("cannot open the X display");
            return clipboard.connect();
        },
        kClipboardReadBudget, {});

    EXPECT_EQ(reader.sequence_number(), 0u);
    EXPECT_FALSE(reader.wait_for_change(std::chrono::milliseconds(1)));
    EXPECT_EQ(test::error_of(reader.open()), "cannot open the X display");
    const auto failed = reader.read_text();
    EXPECT_EQ(failed.status, ClipboardReadStatus::Failed);
    EXPECT_EQ(failed.error, "cannot open the X display");
    EXPECT_EQ(reader.read_image().error, "cannot open the X display");
    EXPECT_FALSE(reader.conceal_marker_present());
    EXPECT_EQ(attempts, 6);

    display_up = true;
    EXPECT_NE(reader.sequence_number(), 0u);
    ASSERT_EQ(test::error_of(reader.open()), std::nullopt);
    const auto text = reader.read_text();
    EXPECT_EQ(text.status, ClipboardReadStatus::Ok);
    EXPECT_EQ(text.text, "copied while the display was away");
    EXPECT_EQ(attempts, 7);
}

}  // namespace
}  // namespace nimbrel::platform
