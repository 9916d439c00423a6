// The monitor against a clipboard with X11's shape: selection owners that list targets and answer,
// refuse or never answer conversions, owners that change during a read or vanish, and the
// program's own writer window owning the selection.
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "base/png_codec.hpp"
#include "clipboard/clip_store.hpp"
#include "clipboard/clipboard_monitor.hpp"
#include "clipboard/clipboard_state.hpp"
#include "clipboard/paste.hpp"
#include "clipboard/restore_clip.hpp"
#include "clipboard/timestamp.hpp"
#include "platform/fake/fake_platform.hpp"
#include "platform/fake/fake_x11_clipboard.hpp"
#include "settings/settings.hpp"
#include "store_test_support.hpp"
#include "support/byte_text.hpp"

namespace nimbrel::clipboard {
namespace {

using platform::fake::FakeAnswer;
using platform::fake::FakeOwner;
using platform::fake::FakeTarget;
using platform::fake::FakeX11Clipboard;

constexpr unsigned long kEditor = 0x3200007;
constexpr unsigned long kBrowser = 0x4400012;

using test_support::bytes;

FakeTarget offer(const std::string& name, const std::string& data, FakeAnswer answer = FakeAnswer::Data) {
    return FakeTarget{name, bytes(data), answer};
}

std::string png_of_two_pixels() {
    const std::vector<std::uint8_t> rgba{255, 0, 0, 255, 0, 0, 255, 255};
    auto png = base::encode_rgba_png(2, 1, rgba);
    return png ? std::string(png->begin(), png->end()) : std::string();
}

class X11ShapeMonitor : public ::testing::Test {
protected:
    void SetUp() override {
        monitor = std::make_unique<ClipboardMonitor>(CaptureContext{app, settings, db.db, tracker, {}});
    }
    void TearDown() override { app->workers().wait_idle(); }

    void poll() {
        monitor->poll_once();
        app->workers().wait_idle();
        db.clock->advance(std::chrono::seconds(1));
    }
    std::vector<ClipSummary> clips() { return list_clips(*db.db, -1, 0); }
    long times_recorded(const std::string& text) {
        const auto all = texts();
        return std::count(all.begin(), all.end(), text);
    }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (auto& c : clips()) out.push_back(c.text_content.value_or("<none>"));
        return out;
    }

    test::LogCapture logs;
    platform::fake::FakePlatform fake;
    std::shared_ptr<FakeX11Clipboard> x11 = fake.clipboard;
    std::shared_ptr<framework::App> app = std::make_shared<framework::App>(fake.platform());
    test::TestDb db;
    std::shared_ptr<settings::SettingsState> settings = std::make_shared<settings::SettingsState>(settings::default_settings());
    std::shared_ptr<diagnostics::Tracker> tracker = std::make_shared<diagnostics::Tracker>();
    std::unique_ptr<ClipboardMonitor> monitor;
};

// What one copy is recorded as, from the targets its owner lists and how it answers each.
TEST_F(X11ShapeMonitor, EachOfferIsRecordedAsTheKindItsAnsweredTargetsMake) {
    const std::string png = png_of_two_pixels();
    ASSERT_FALSE(png.empty());
    struct Case {
        const char* what;
        std::vector<FakeTarget> targets;
        ContentType type;
        std::string text;                  // the recorded text ("" for a picture)
        std::vector<std::string> formats;  // the representations stored, in order
        std::vector<std::string> never_converted;
    };
    const std::vector<Case> cases{
        {"UTF-8 text with the protocol's own targets",
         {offer("TARGETS", ""), offer("TIMESTAMP", "\x01"), offer("UTF8_STRING", "plain words")},
         ContentType::Text, "plain words", {"UTF8_STRING"}, {"TIMESTAMP"}},
        {"an older application's Latin-1 STRING only",
         {offer("STRING", "caf\xe9")}, ContentType::Text, "caf\xc3\xa9", {"STRING"}, {}},
        {"UTF-8 refused, STRING answered",
         {offer("UTF8_STRING", "", FakeAnswer::Refuse), offer("STRING", "fallback")},
         ContentType::Text, "fallback", {"STRING"}, {}},
        {"HTML with its text",
         {offer("text/html", "<b>bold</b> words"), offer("UTF8_STRING", "bold words")},
         ContentType::Html, "bold words", {"text/html", "UTF8_STRING"}, {}},
        {"HTML alone",
         {offer("text/html", "<p>only <i>markup</i></p>")}, ContentType::Html, "only markup", {"text/html"}, {}},
        {"HTML that never answers after the text",
         {offer("UTF8_STRING", "text survives"), offer("text/html", "", FakeAnswer::Never)},
         ContentType::Text, "text survives", {"UTF8_STRING"}, {}},
        {"local files, percent-encoded, under this machine's name too; a remote one is left out",
         {offer("text/uri-list", "# comment\r\nfile:///tmp/a%20b.txt\r\nfile://otherhost/x\r\nfile://localhost/tmp/c\r\n"
                                 "file://" + std::string(FakeX11Clipboard::kHostName) + "/tmp/d\r\n")},
         ContentType::FilePath, "/tmp/a b.txt\n/tmp/c\n/tmp/d", {"text/uri-list"}, {}},
        {"a vendor target listed first that never answers: the text is asked for before it",
         {offer("application/x-vendor-state", "", FakeAnswer::Never), offer("UTF8_STRING", "text first")},
         ContentType::Text, "text first", {"UTF8_STRING"}, {}},
        {"a browser's HTML in UTF-16 with a byte-order mark",
         {offer("text/html", std::string("\xff\xfe<\0i\0>\0h\0i\0<\0/\0i\0>\0", 20))},
         ContentType::Html, "hi", {"text/html"}, {}},
        {"a PNG picture beside on-demand conversions",
         {offer("image/png", png), offer("image/bmp", "BM...."), offer("image/jpeg", "\xff\xd8")},
         ContentType::Image, "", {"image/png"}, {"image/bmp", "image/jpeg"}},
        {"text beside a target too large to keep",
         {offer("UTF8_STRING", "small text"), FakeTarget{"application/x-huge", {}, FakeAnswer::Data, 1ULL << 40}},
         ContentType::Text, "small text", {"UTF8_STRING"}, {}},
    };
    unsigned long window = 0x100000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        db.db->acquire()->exec("DELETE FROM clip_representations; DELETE FROM clips");
        x11->take_ownership(FakeOwner{++window, c.targets, FakeAnswer::Data});
        poll();
        auto stored = clips();
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].content_type, c.type);
        if (!c.text.empty()) {
            EXPECT_EQ(stored[0].text_content, std::optional<std::string>(c.text));
        }
        auto conn = db.db->acquire();
        SQLite::Statement reps(conn.db(), "SELECT uti FROM clip_representations WHERE clip_id = ? ORDER BY rowid");
        reps.bind(1, stored[0].id);
        std::vector<std::string> formats;
        while (reps.executeStep()) formats.push_back(reps.getColumn(0).getString());
        EXPECT_EQ(formats, c.formats);
        const auto asked = x11->take_conversions();
        for (const auto& name : c.never_converted) {
            EXPECT_EQ(std::count(asked.begin(), asked.end(), std::to_string(window) + ":" + name), 0) << name;
        }
    }
    EXPECT_EQ(logs.matching("skipping format application/x-huge").size(), 1u);
}

// Which text is recorded when an owner offers several text targets, and how each is decoded: the
// UTF-8 targets first, then the ICCCM ones (STRING is Latin-1; TEXT comes in the type the owner
// chose), then text/plain of unnamed charset.
TEST_F(X11ShapeMonitor, TextComesFromTheMostFaithfulTextTargetAnswered) {
    struct Case {
        const char* what;
        std::vector<FakeTarget> targets;
        std::string text;
    };
    const auto typed = [](const char* name, const std::string& data, const char* type) {
        return FakeTarget{name, bytes(data), FakeAnswer::Data, std::nullopt, type};
    };
    const std::vector<Case> cases{
        {"UTF8_STRING before a lossy STRING", {offer("STRING", "na?ve"), offer("UTF8_STRING", "na\xc3\xafve")},
         "na\xc3\xafve"},
        {"the MIME UTF-8 name before STRING",
         {offer("STRING", "from STRING"), offer("text/plain;charset=utf-8", "from the MIME name")},
         "from the MIME name"},
        {"STRING before TEXT", {offer("TEXT", "from TEXT"), offer("STRING", "caf\xe9")}, "caf\xc3\xa9"},
        {"TEXT answered as STRING is Latin-1", {typed("TEXT", "\xe9t\xe9", "STRING")}, "\xc3\xa9t\xc3\xa9"},
        {"TEXT answered as UTF8_STRING", {typed("TEXT", "\xc3\xa9t\xc3\xa9 2", "UTF8_STRING")}, "\xc3\xa9t\xc3\xa9 2"},
        {"TEXT before COMPOUND_TEXT", {offer("COMPOUND_TEXT", "compound"), typed("TEXT", "text", "UTF8_STRING")},
         "text"},
        {"COMPOUND_TEXT alone", {offer("COMPOUND_TEXT", "gar\xe7on")}, "gar\xc3\xa7on"},
        {"undecodable compound text falls back to text/plain",
         {typed("TEXT", "\x1b-A\xe9", "COMPOUND_TEXT"), offer("text/plain", "plain fallback")}, "plain fallback"},
        {"COMPOUND_TEXT before text/plain", {offer("text/plain", "plain"), offer("COMPOUND_TEXT", "compound")},
         "compound"},
        {"text/plain that is not UTF-8 is Latin-1", {offer("text/plain", "\xe0 la carte")}, "\xc3\xa0 la carte"},
        {"text/plain that is UTF-8", {offer("text/plain", "\xc3\xa0 la mode")}, "\xc3\xa0 la mode"},
        {"UTF-16 with a byte-order mark", {offer("text/plain;charset=utf-8", std::string("\xff\xfeo\0k\0", 6))}, "ok"},
        {"cut at the first NUL", {offer("UTF8_STRING", std::string("before\0after", 12))}, "before"},
    };
    unsigned long window = 0x300000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        db.db->acquire()->exec("DELETE FROM clip_representations; DELETE FROM clips");
        x11->take_ownership(FakeOwner{++window, c.targets, FakeAnswer::Data});
        poll();
        ASSERT_EQ(clips().size(), 1u);
        EXPECT_EQ(clips()[0].content_type, ContentType::Text);
        EXPECT_EQ(clips()[0].text_content, std::optional<std::string>(c.text));
    }
}

// An owner whose TARGETS is refused or unanswered has not offered anything yet: the change is
// retried rather than taken for an empty clipboard, and recorded once the owner answers.
TEST_F(X11ShapeMonitor, OwnerThatDoesNotListYetIsReadAgainAndRecordedOnceItAnswers) {
    struct Case {
        FakeAnswer first;
        const char* log_line;
    };
    for (const auto& c : {Case{FakeAnswer::Refuse, "owner listed no format yet (1/3)"},
                          Case{FakeAnswer::Never, "OpenClipboard failed after 3 attempts in read_all_formats: "
                                                  "the clipboard owner did not answer within 5000 ms"}}) {
        SCOPED_TRACE(c.log_line);
        const std::string text = c.first == FakeAnswer::Refuse ? "set up late" : "answered late";
        x11->take_ownership(FakeOwner{kEditor, {offer("UTF8_STRING", text)}, c.first});
        poll();
        EXPECT_EQ(times_recorded(text), 0);
        EXPECT_EQ(logs.matching(c.log_line).size(), 1u);
        x11->answer_targets(FakeAnswer::Data);
        poll();
        ASSERT_FALSE(clips().empty());
        EXPECT_EQ(clips()[0].text_content, std::optional<std::string>(text));
    }
    // One that never lists anything ends as an empty clipboard after three reads, and stops there.
    x11->take_ownership(FakeOwner{kBrowser, {offer("UTF8_STRING", "never listed")}, FakeAnswer::Refuse});
    for (int i = 0; i < 4; ++i) poll();
    EXPECT_EQ(logs.matching("owner listed no format yet").size(), 1u + 2u);
    EXPECT_EQ(logs.matching("clipboard is empty \u2014 committing").size(), 1u);
    EXPECT_EQ(clips().size(), 2u);
}

// A client that takes the selection while the previous owner's copy is being read: only the
// newest content is recorded, once.
TEST_F(X11ShapeMonitor, NewOwnerDuringAReadIsTheOneRecorded) {
    x11->take_ownership(FakeOwner{kEditor, {offer("UTF8_STRING", "superseded")}, FakeAnswer::Data});
    x11->take_over_during_conversion("UTF8_STRING", FakeOwner{kBrowser, {offer("UTF8_STRING", "newest")}, FakeAnswer::Data});
    poll();
    poll();
    EXPECT_EQ(texts(), std::vector<std::string>{"newest"});
    EXPECT_EQ(clips()[0].use_count, 1);
    // The read follows the new owner by itself: a take-over is no failed attempt to open.
    EXPECT_TRUE(logs.matching("OpenClipboard").empty());
    const auto asked = x11->take_conversions();
    EXPECT_NE(std::find(asked.begin(), asked.end(), std::to_string(kBrowser) + ":UTF8_STRING"), asked.end());
}

// The owner's window is destroyed before the change is read: nothing to record, and no retries.
TEST_F(X11ShapeMonitor, OwnerThatVanishesLeavesAnEmptyClipboard) {
    x11->copy_text(kEditor, "gone with its window");
    x11->owner_vanishes();
    poll();
    poll();
    EXPECT_TRUE(clips().empty());
    EXPECT_EQ(logs.matching("clipboard is empty \u2014 committing").size(), 1u);
}

// Secret copies: a password manager's hint that says secret, or that cannot be read, stops the
// read before any content target is converted.
TEST_F(X11ShapeMonitor, PasswordManagerHintDecidesBeforeAnyContentIsConverted) {
    struct Case {
        const char* what;
        FakeTarget hint;
        bool stored;
    };
    const std::vector<Case> cases{{"secret", offer("x-kde-passwordManagerHint", "secret"), false},
                                  {"refused", offer("x-kde-passwordManagerHint", "", FakeAnswer::Refuse), false},
                                  {"never answered", offer("x-kde-passwordManagerHint", "", FakeAnswer::Never), false},
                                  {"something else", offer("x-kde-passwordManagerHint", "public"), true}};
    unsigned long window = 0x200000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = std::string("password ") + c.what;
        x11->take_ownership(FakeOwner{++window, {offer("UTF8_STRING", text), c.hint}, FakeAnswer::Data});
        poll();
        EXPECT_EQ(times_recorded(text), c.stored ? 1 : 0);
        const auto asked = x11->take_conversions();
        EXPECT_EQ(std::count(asked.begin(), asked.end(), std::to_string(window) + ":UTF8_STRING") > 0, c.stored);
    }
}

// Own writes: skipped only while our window owns the selection; a user copy that lands between
// our write and the monitor's read is recorded.
TEST_F(X11ShapeMonitor, OwnWritesAreSkippedOnlyWhileOurWindowOwnsTheSelection) {
    auto p = app->platform();
    ASSERT_TRUE(write_text_to_clipboard(p, clipboard_state(*app), "ours"));
    EXPECT_EQ(x11->owner_window(), FakeX11Clipboard::kOwnWindow);
    poll();
    EXPECT_TRUE(clips().empty());
    EXPECT_EQ(logs.matching("dropping self-triggered change (paste/restore by app)").size(), 1u);

    ASSERT_TRUE(write_text_to_clipboard(p, clipboard_state(*app), "ours again"));
    x11->copy_text(kEditor, "the user's copy right after");
    poll();
    EXPECT_EQ(texts(), std::vector<std::string>{"the user's copy right after"});

    // The pending write was used up by that read: the next own write is still recognised.
    ASSERT_TRUE(write_text_to_clipboard(p, clipboard_state(*app), "ours a third time"));
    poll();
    EXPECT_EQ(clips().size(), 1u);
    EXPECT_EQ(logs.matching("dropping self-triggered change (paste/restore by app)").size(), 2u);
}

// A restored clip is offered by our window with every stored target, byte for byte; the monitor
// then reads our own write and records nothing new.
TEST_F(X11ShapeMonitor, RestoredClipIsOfferedWithEveryStoredTargetAndNotRecordedAgain) {
    const std::vector<FakeTarget> offered{offer("UTF8_STRING", "caption"), offer("text/html", "<b>caption</b>"),
                                          offer("application/x-vendor-data", std::string(70'000, 'Z'))};
    x11->take_ownership(FakeOwner{kBrowser, offered, FakeAnswer::Data});
    poll();
    ASSERT_EQ(clips().size(), 1u);
    x11->copy_text(kEditor, "something else");
    poll();
    const auto id = clips().at(1).id;

    auto result = restore_clip_to_clipboard(*db.db, app->platform(), clipboard_state(*app), id);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(x11->owner_window(), FakeX11Clipboard::kOwnWindow);
    const auto served = x11->owner_targets();
    for (const auto& want : offered) {
        auto it = std::find_if(served.begin(), served.end(), [&](const FakeTarget& t) { return t.name == want.name; });
        ASSERT_NE(it, served.end()) << want.name;
        EXPECT_TRUE(it->data == want.data) << want.name;
    }
    poll();
    EXPECT_EQ(clips().size(), 2u);
    EXPECT_EQ(logs.matching("dropping self-triggered change (paste/restore by app)").size(), 1u);
}

}  // namespace
}  // namespace nimbrel::clipboard
