#include "clipboard/clipboard_reader.hpp"

#include <gtest/gtest.h>

#include <set>

#include "base/png_codec.hpp"
#include "clipboard/content_hash.hpp"
#include "platform/fake/fake_clipboard.hpp"
#include "platform/fake/fake_clock.hpp"
#include "store_test_support.hpp"
#include "support/byte_text.hpp"

namespace nimbrel::clipboard {
namespace {

using platform::ClipboardImage;
using platform::ClipboardReadStatus;
using platform::fake::FakeClipboard;
using platform::fake::FakeFormat;
using platform::fake::hdrop_bytes;
using platform::fake::html_format_text;
using platform::fake::unicode_text_bytes;

FakeFormat text_format(const std::string& text) { return FakeFormat{13, "", unicode_text_bytes(text), {}, false}; }
FakeFormat named(const std::string& name, std::vector<std::uint8_t> data) { return FakeFormat{0, name, data, {}, false}; }
using test_support::bytes;

// A 24-bit bottom-up DIB of 3 x 2 pixels (stride 12): bottom row red, green, blue; top row white,
// black, (30, 20, 10).
std::vector<std::uint8_t> small_dib() {
    std::vector<std::uint8_t> d(40, 0);
    d[0] = 40;
    d[4] = 3;
    d[8] = 2;
    d[12] = 1;
    d[14] = 24;
    std::vector<std::uint8_t> rows = {0,   0,   255, 0, 255, 0, 255, 0,  0,  0, 0, 0,
                                      255, 255, 255, 0, 0,   0, 10,  20, 30, 0, 0, 0};
    d.insert(d.end(), rows.begin(), rows.end());
    return d;
}

class ReaderTest : public ::testing::Test {
protected:
    std::optional<ClipContent> read() { return read_clipboard_change(state, ctx); }
    std::string text_of(const std::optional<ClipContent>& c) {
        if (!c) return "<none>";
        if (auto* t = std::get_if<ClipContent::Text>(&c->payload)) return "text:" + t->text;
        if (auto* h = std::get_if<ClipContent::Html>(&c->payload)) return "html:" + h->html + "|" + h->plain;
        if (auto* f = std::get_if<ClipContent::FilePath>(&c->payload)) return "filepath:" + f->paths;
        return "image";
    }

    test::LogCapture logs;
    std::shared_ptr<platform::fake::FakeClock> clock = std::make_shared<platform::fake::FakeClock>();
    FakeClipboard clipboard;
    std::set<std::string> existing = {"/", "/home/ann/notes.txt"};
    MonitorState state;
    ReaderContext ctx{clipboard, *clock, std::string("/home/ann"),
                      [this](const std::string& p) { return existing.count(p) != 0; }};
};

TEST_F(ReaderTest, FirstCallReadsWhatIsThereThenOnlyChanges) {
    clipboard.set_content({text_format("at start")});
    EXPECT_EQ(text_of(read()), "text:at start");
    EXPECT_TRUE(state.committed_this_poll);
    EXPECT_EQ(text_of(read()), "<none>");
    EXPECT_FALSE(state.committed_this_poll);
    EXPECT_EQ(clipboard.reads_of_formats(), 1);
}

TEST_F(ReaderTest, ConcealedContentIsCommittedUnread) {
    for (const char* marker : {"ExcludeClipboardContentFromMonitorProcessing", "Clipboard Viewer Ignore"}) {
        clipboard.set_content({text_format("secret"), named(marker, {1})});
        auto reads = clipboard.reads_of_formats();
        EXPECT_FALSE(read()) << marker;
        EXPECT_TRUE(state.committed_this_poll);
        EXPECT_EQ(clipboard.reads_of_formats(), reads) << "no format may be read";
        EXPECT_EQ(logs.matching("conceal/transient marker").size(), 1u);
        logs = test::LogCapture();
    }
}

TEST_F(ReaderTest, KindsOfContent) {
    struct Case {
        const char* what;
        std::vector<FakeFormat> formats;
        std::string expected;
    };
    std::string html = html_format_text("<b>caf\xC3\xA9</b>");
    std::string broken = "Version:0.9\r\nStartFragment:abc\r\nEndFragment:0000000010\r\n<b>x</b>";
    std::vector<Case> cases = {
        {"file list beats text", {text_format("ignored"), FakeFormat{15, "", hdrop_bytes({"/a", "/b c"}), {}, false}},
         "filepath:/a\n/b c"},
        {"html fragment with its text", {text_format("caf\xC3\xA9"), named("HTML Format", bytes(html))},
         "html:<b>caf\xC3\xA9</b>|caf\xC3\xA9"},
        {"html with letters as offset", {text_format("x"), named("HTML Format", bytes(broken))}, "html:" + broken + "|x"},
        {"root folder typed as text", {text_format("/")}, "filepath:/"},
        {"home path typed as text", {text_format("  ~/notes.txt\n")}, "filepath:  ~/notes.txt\n"},
        {"missing drive path", {text_format("C:\\Missing")}, "text:C:\\Missing"},
        {"two lines naming a path", {text_format("/\n/")}, "text:/\n/"},
        {"html alone gives its readable text", {named("HTML Format", bytes(html_format_text("<p>only</p> html")))},
         "html:<p>only</p> html|only\nhtml"},
    };
    for (auto& c : cases) {
        state = MonitorState{};
        clipboard.set_content(c.formats);
        EXPECT_EQ(text_of(read()), c.expected) << c.what;
    }
}

TEST_F(ReaderTest, RepresentationsAreEveryCopiedFormatInOrder) {
    clipboard.set_content({FakeFormat{2, "", {9}, {}, false},  // a GDI bitmap handle: never copied
                           text_format("t"), named("Rich Text Format", {'{', '}'}),
                           named("Huge", {}), named("Empty", {})});
    auto content = clipboard.content();
    content[3].reported_size = 300ull << 20;
    clipboard.set_content(content);
    auto got = read();
    ASSERT_TRUE(got);
    ASSERT_EQ(got->representations.size(), 2u);
    EXPECT_EQ(got->representations[0].name, "CF_13");
    EXPECT_EQ(got->representations[0].data, unicode_text_bytes("t"));
    EXPECT_EQ(got->representations[1].name, "Rich Text Format");
    EXPECT_EQ(logs.matching("skipping format Huge").size(), 1u);
    EXPECT_EQ(logs.matching("implausible size 314572800 bytes (cap 268435456 bytes)").size(), 1u);
    EXPECT_EQ(logs.matching("change detected, 2 formats: [CF_13(4B), Rich Text Format(2B)]").size(), 1u);
}

TEST_F(ReaderTest, TextSizeLimit) {
    clipboard.set_content({text_format(std::string(kMaxTextBytes, 'a'))});
    EXPECT_TRUE(read());
    clipboard.set_content({text_format(std::string(kMaxTextBytes + 1, 'b'))});
    EXPECT_FALSE(read());
    EXPECT_TRUE(state.committed_this_poll);
    EXPECT_EQ(logs.matching("text too large (204801 bytes), dropping change").size(), 1u);
    EXPECT_FALSE(read());
    EXPECT_FALSE(state.committed_this_poll);  // not read again
}

TEST_F(ReaderTest, HtmlHashIsTakenOverTheFragment) {
    clipboard.set_content({text_format("same"), named("HTML Format", bytes(html_format_text("<i>a</i>")))});
    auto first = read();
    ASSERT_TRUE(first);
    ClipContent expected;
    expected.payload = ClipContent::Html{"<i>a</i>", "same"};
    EXPECT_EQ(content_hash(*first), content_hash(expected));
    EXPECT_EQ(*state.last_content_hash, content_hash(expected));
}

TEST_F(ReaderTest, RepeatsAreDroppedOnlyRightAfterThemselves) {
    auto copy = [&](const std::string& t) {
        clipboard.set_content({text_format(t)});
        return read().has_value();
    };
    EXPECT_TRUE(copy("A"));
    EXPECT_FALSE(copy("A"));
    EXPECT_TRUE(state.committed_this_poll);
    EXPECT_EQ(logs.matching("text(1B) dedup hit (same hash as previous), dropping").size(), 1u);
    EXPECT_TRUE(copy("B"));
    EXPECT_TRUE(copy("A"));
}

TEST_F(ReaderTest, BitmapFallbackWhenTheImageReadFails) {
    clipboard.set_image_result(ClipboardImage{ClipboardReadStatus::Failed, 0, 0, {}, "conversion failure"});
    clipboard.set_content({FakeFormat{8, "", small_dib(), {}, false}});
    auto got = read();
    ASSERT_TRUE(got);
    auto* image = std::get_if<ClipContent::Image>(&got->payload);
    ASSERT_TRUE(image);
    auto decoded = base::decode_png_rgba(image->png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 3u);
    std::vector<std::uint8_t> top_right(decoded->pixels.begin() + 8, decoded->pixels.begin() + 12);
    EXPECT_EQ(top_right, (std::vector<std::uint8_t>{30, 20, 10, 255}));
    EXPECT_EQ(logs.matching("DIB-parser fallback decoded CF_8").size(), 1u);
    EXPECT_EQ(got->representations[0].name, "CF_8");

    // An undecodable CF_DIB, then a good CF_DIBV5.
    state = MonitorState{};
    auto bad = small_dib();
    bad.resize(50);
    clipboard.set_content({FakeFormat{8, "", bad, {}, false}, FakeFormat{17, "", small_dib(), {}, false}});
    EXPECT_TRUE(read());
    EXPECT_EQ(logs.matching("DIB-parser fallback could not decode CF_8 (50 bytes)").size(), 1u);
    EXPECT_EQ(logs.matching("DIB-parser fallback decoded CF_17").size(), 1u);
}

// The picture is re-encoded as PNG; an opaque one without an alpha channel (colour type 2), so
// that the re-encoding does not push a picture offered within the cap over it.
TEST_F(ReaderTest, PictureFromTheImageRead) {
    std::vector<std::uint8_t> noise(1600u * 1600u * 4);  // above the size encoded on several threads
    std::uint32_t seed = 1;
    for (std::size_t i = 0; i < noise.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        noise[i] = (i % 4 == 3) ? 255 : static_cast<std::uint8_t>(seed >> 16);
    }
    struct Case {
        const char* name;
        std::uint32_t width, height;
        std::vector<std::uint8_t> rgba;
        int colour_type;
    };
    const std::vector<Case> cases = {
        {"opaque", 2, 1, {1, 2, 3, 255, 4, 5, 6, 255}, 2},
        {"translucent", 2, 1, {1, 2, 3, 255, 4, 5, 6, 128}, 6},
        {"large opaque", 1600, 1600, noise, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clipboard.set_image_result(ClipboardImage{ClipboardReadStatus::Ok, c.width, c.height, c.rgba, {}});
        clipboard.set_content({named("PNG", {static_cast<std::uint8_t>(c.width)})});
        auto got = read();
        ASSERT_TRUE(got);
        auto* image = std::get_if<ClipContent::Image>(&got->payload);
        ASSERT_TRUE(image);
        ASSERT_GT(image->png.size(), 25u);
        EXPECT_EQ(image->png[25], c.colour_type);
        auto decoded = base::decode_png_rgba(image->png);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, c.width);
        EXPECT_TRUE(decoded->pixels == c.rgba);
        if (c.colour_type == 2) {
            EXPECT_LT(image->png.size(), base::encode_rgba_png(c.width, c.height, c.rgba)->size());
        }
    }
    // The "captured" line is the store's, written only once the clip is in the database.
    EXPECT_TRUE(logs.matching("] captured").empty());
}

TEST_F(ReaderTest, UnreadablePayloadIsRetriedThreeTimesThenGivenUp) {
    // Formats, but no text, picture, file list or HTML; a CF_DIB is not tried when the image read
    // reports that no picture is present.
    clipboard.set_content({named("Custom Format", {1, 2}), FakeFormat{8, "", small_dib(), {}, false}});
    EXPECT_FALSE(read());
    EXPECT_FALSE(state.committed_this_poll);
    EXPECT_FALSE(read());
    EXPECT_FALSE(state.committed_this_poll);
    EXPECT_FALSE(read());
    EXPECT_TRUE(state.committed_this_poll);
    EXPECT_EQ(logs.matching("no readable payload yet (1/3)").size(), 1u);
    EXPECT_EQ(logs.matching("no readable payload yet (2/3)").size(), 1u);
    EXPECT_EQ(logs.matching("no kind extracted after 3 retries, giving up").size(), 1u);
    EXPECT_FALSE(read());
    EXPECT_FALSE(state.committed_this_poll);
    // A newer change starts counting again.
    clipboard.bump_sequence();
    EXPECT_FALSE(read());
    EXPECT_EQ(state.retry_count, 1u);
}

TEST_F(ReaderTest, ClipboardThatCannotBeOpenedIsNeverCommittedUntilItOpens) {
    clipboard.set_content({text_format("locked")});
    clipboard.fail_opens(-1);
    for (int poll = 0; poll < 3; ++poll) {
        EXPECT_FALSE(read());
        EXPECT_FALSE(state.committed_this_poll);
        EXPECT_TRUE(state.open_failed);
    }
    EXPECT_GE(logs.matching("OpenClipboard failed after 3 attempts in read_all_formats").size(), 3u);
    EXPECT_GE(logs.matching("change detected but OpenClipboard failed").size(), 1u);
    // The text read opens by itself and still finds the text: the content goes out with no formats.
    clipboard.fail_opens(0);
    clipboard.fail_opens(1);
    auto got = read();
    ASSERT_TRUE(got);
    EXPECT_EQ(logs.matching("OpenClipboard succeeded on attempt 2 in read_all_formats").size(), 1u);
}

TEST_F(ReaderTest, ChangeWhoseOwnerListsNothingIsReadAgainBeforeItCountsAsEmpty) {
    // The list comes at the second poll: the change is read, not committed as empty.
    clipboard.set_content({text_format("newest")});
    clipboard.hold_back_content(true);
    EXPECT_FALSE(read());
    EXPECT_FALSE(state.committed_this_poll);
    EXPECT_EQ(logs.matching("owner listed no format yet (1/3)").size(), 1u);
    clipboard.hold_back_content(false);
    EXPECT_EQ(text_of(read()), "text:newest");

    // An owner that never lists anything: three polls, then it is an empty clipboard.
    clipboard.set_content({text_format("never listed")});
    clipboard.hold_back_content(true);
    EXPECT_FALSE(read());
    EXPECT_FALSE(read());
    EXPECT_FALSE(state.committed_this_poll);
    EXPECT_FALSE(read());
    EXPECT_TRUE(state.committed_this_poll);
    EXPECT_EQ(logs.matching("clipboard is empty").size(), 1u);
    EXPECT_FALSE(read());
    EXPECT_FALSE(state.committed_this_poll);
}

// Format names and the decoders' error texts come from outside: none of them can start a log line
// of its own or send escape codes to a terminal that shows the log.
TEST_F(ReaderTest, OutsideTextsInLogLinesStayOnOneLine) {
    const std::string forged = "x\n2026-01-01T00:00:00Z INFO [clipboard] captured text\x1B[2J\r";
    clipboard.set_content({named(forged, {1, 2, 3})});
    clipboard.set_text_result(platform::ClipboardText{ClipboardReadStatus::Failed, {}, "text " + forged});
    clipboard.set_image_result(ClipboardImage{ClipboardReadStatus::Failed, 0, 0, {}, "decoder " + forged});
    EXPECT_FALSE(read());
    ASSERT_FALSE(logs.matching("clipboard image read failed: decoder x").empty());
    ASSERT_FALSE(logs.matching("clipboard text read failed: text x").empty());
    ASSERT_FALSE(logs.matching("name='x").empty());
    for (const auto& line : logs.lines()) {
        EXPECT_EQ(line.message.find_first_of("\n\r\x1B"), std::string::npos) << line.message;
    }
}

// The formats of one change share one budget: the text the clip is made of is kept first, then
// the others in order while they fit; the rest are not stored, each with a log line.
TEST_F(ReaderTest, FormatsBeyondTheChangesBudgetAreNotStored) {
    auto blob = [](int n) {
        return FakeFormat{0, "application/x-blob-" + std::to_string(n), {}, 30u << 20, false};
    };
    clipboard.set_content({blob(1), blob(2), blob(3), FakeFormat{0, "small", {1, 2, 3}, {}, false}, blob(4),
                           text_format("the clip")});
    auto got = read();
    ASSERT_TRUE(got);
    EXPECT_EQ(text_of(got), "text:the clip");
    std::vector<std::string> stored;
    for (const auto& r : got->representations) stored.push_back(r.name);
    EXPECT_EQ(stored, (std::vector<std::string>{"application/x-blob-1", "application/x-blob-2", "small", "CF_13"}));
    EXPECT_EQ(logs.matching("not storing format application/x-blob-3 (31457280 bytes)").size(), 1u);
    EXPECT_EQ(logs.matching("not storing format application/x-blob-4").size(), 1u);
}

TEST_F(ReaderTest, EmptyClipboardIsCommitted) {
    clipboard.clear();
    EXPECT_FALSE(read());
    EXPECT_TRUE(state.committed_this_poll);
    EXPECT_EQ(logs.matching("clipboard is empty").size(), 1u);
}

}  // namespace
}  // namespace nimbrel::clipboard
