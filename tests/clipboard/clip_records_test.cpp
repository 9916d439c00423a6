#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "clipboard/clip_records.hpp"
#include "clipboard/content_hash.hpp"
#include "clipboard/timestamp.hpp"
#include "platform/fake/fake_clock.hpp"
#include "support/byte_text.hpp"

namespace nimbrel::clipboard {
namespace {

using test_support::bytes;

TEST(ContentHash, PrefixesTheTypeWordAndHashesThePayload) {
    struct Case {
        const char* name;
        ClipContent content;
        const char* expected;
    };
    const Case cases[] = {
        {"text hashes text:abc, not abc", {ClipContent::Text{"abc"}, {}},
         "4ca8ae4f353a7a779caa4e3f1e0b0c86d1c79fda8d9ef05999e6f7dc071e76d7"},
        {"html hashes the HTML, not the plain text", {ClipContent::Html{"<b>x</b>", "x"}, {}},
         "457c44df2bd6fa0b0dad8768d0cbd2395da90b11b846873d624ce0e95d70e658"},
        {"file paths use filepath: without underscore", {ClipContent::FilePath{"/tmp/a"}, {}},
         "8e729f2d03923a62fa6cdc86bcd7fdf63c0ed9dea7e7fef7815c5a4398baf471"},
        {"images hash their bytes", {ClipContent::Image{bytes("\x89PNG")}, {}},
         "694c2691f306c29a86b4a1a95546e3e353f4d759f5aacfcff730cc357321966c"},
        {"representations are not hashed",
         {ClipContent::Text{"abc"}, {ClipRepresentation{"text/plain", bytes("zzz")}}},
         "4ca8ae4f353a7a779caa4e3f1e0b0c86d1c79fda8d9ef05999e6f7dc071e76d7"},
    };
    for (const auto& c : cases) EXPECT_EQ(content_hash(c.content), c.expected) << c.name;
    EXPECT_EQ(text_content_hash("abc"), "4ca8ae4f353a7a779caa4e3f1e0b0c86d1c79fda8d9ef05999e6f7dc071e76d7");
    EXPECT_EQ(base::sha256_hex(std::string_view("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(base::sha256_hex(std::string_view()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(ContentHash, TwoHtmlClipsWithOnePlainTextDiffer) {
    ClipContent a{ClipContent::Html{"<b>same</b>", "same"}, {}};
    ClipContent b{ClipContent::Html{"<i>same</i>", "same"}, {}};
    EXPECT_NE(content_hash(a), content_hash(b));
}

TEST(Timestamp, WritesTheFewestExactFractionDigits) {
    struct Case {
        std::int64_t secs;
        std::uint32_t nanos;
        const char* expected;
    };
    // 2026-01-02T03:04:05Z is 1767323045.
    const Case cases[] = {
        {1767323045, 0, "2026-01-02T03:04:05+00:00"},
        {1767323045, 250'000'000, "2026-01-02T03:04:05.250+00:00"},
        {1767323045, 123'456'000, "2026-01-02T03:04:05.123456+00:00"},
        {1767323045, 123'456'700, "2026-01-02T03:04:05.123456700+00:00"},
        {1767323045, 1, "2026-01-02T03:04:05.000000001+00:00"},
        {1767323045, 1'000, "2026-01-02T03:04:05.000001+00:00"},
        {0, 0, "1970-01-01T00:00:00+00:00"},
        {951782400, 0, "2000-02-29T00:00:00+00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(base::format_timestamp(c.secs, c.nanos), c.expected) << c.secs << "." << c.nanos;
}

TEST(Timestamp, NowUsesTheClockAndSortsAsText) {
    platform::fake::FakeClock clock(1'767'323'045'000'000);
    EXPECT_EQ(now_timestamp(clock), "2026-01-02T03:04:05+00:00");
    std::vector<std::string> seen;
    std::int64_t micros = 1'767'323'045'000'000;
    for (std::int64_t delta : {0, 1, 999, 1000, 250'000, 1, 749'000, 1'000'000}) {
        micros += delta;
        platform::fake::FakeClock at(micros);
        seen.push_back(now_timestamp(at));
    }
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LT(seen[i - 1], seen[i]) << i;
}

TEST(ContentTypeNames, ParseIsExactAndDefaultsToText) {
    struct Case {
        const char* name;
        ContentType type;
    };
    const Case cases[] = {{"text", ContentType::Text},       {"html", ContentType::Html},
                          {"image", ContentType::Image},     {"file_path", ContentType::FilePath},
                          {"Image", ContentType::Text},      {"filepath", ContentType::Text},
                          {"", ContentType::Text},           {"rtf", ContentType::Text}};
    for (const auto& c : cases) EXPECT_EQ(parse_content_type(c.name), c.type) << c.name;
    for (auto t : {ContentType::Text, ContentType::Html, ContentType::Image, ContentType::FilePath}) {
        EXPECT_EQ(parse_content_type(content_type_name(t)), t);
    }
}

TEST(NewClipRecord, TakesTheFieldOfItsKind) {
    auto html = new_clip_record({ClipContent::Html{"<b>x</b>", "x"}, {ClipRepresentation{"text/html", bytes("<b>x</b>")}}},
                                "Firefox");
    EXPECT_EQ(html.content_type, ContentType::Html);
    EXPECT_EQ(html.text_content, "x");
    EXPECT_FALSE(html.image_data);
    EXPECT_EQ(html.content_hash, content_hash({ClipContent::Html{"<b>x</b>", "x"}, {}}));
    EXPECT_EQ(html.source_app, "Firefox");
    ASSERT_EQ(html.representations.size(), 1u);

    auto image = new_clip_record({ClipContent::Image{bytes("png")}, {}}, std::nullopt);
    EXPECT_EQ(image.content_type, ContentType::Image);
    EXPECT_FALSE(image.text_content);
    EXPECT_EQ(image.image_data, bytes("png"));
    EXPECT_FALSE(image.source_app);

    auto files = new_clip_record({ClipContent::FilePath{"/a\n/b"}, {}}, std::nullopt);
    EXPECT_EQ(files.content_type, ContentType::FilePath);
    EXPECT_EQ(files.text_content, "/a\n/b");
}

TEST(ClipSummaryJson, CompactWithKeysInOrderAndNulls) {
    ClipRecord r;
    r.id = 7;
    r.content_type = ContentType::Image;
    r.image_data = bytes("x");
    r.content_hash = "h";
    r.created_at = "2026-01-02T03:04:05+00:00";
    r.last_used_at = "2026-01-02T03:04:06+00:00";
    r.use_count = 2;
    r.is_pinned = true;
    auto s = clip_summary_from_record(r);
    EXPECT_EQ(to_ordered_json(s).dump(),
              R"({"id":7,"content_type":"image","text_content":null,"has_image":true,"source_app":null,)"
              R"("created_at":"2026-01-02T03:04:05+00:00","last_used_at":"2026-01-02T03:04:06+00:00","use_count":2,)"
              R"("is_pinned":true,"text_truncated":false,"file_count":null})");
    r.image_data.reset();
    EXPECT_FALSE(clip_summary_from_record(r).has_image);
}

// The list form's text is bounded; a file list keeps whole lines and counts every file.
TEST(ClipSummaryText, BoundedPreviewWithTheFileCount) {
    std::string files;
    for (int i = 0; i < 200000; ++i) files += "/home/u/many/file" + std::to_string(i) + ".txt\n";
    const std::string accent = std::string(kSummaryTextBytes - 1, 'a') + "\xc3\xa9" + "tail";
    struct Case {
        const char* name;
        ContentType type;
        std::string text;
        std::string preview;
        bool truncated;
        std::optional<std::int64_t> file_count;
    };
    const Case cases[] = {
        {"short text as it is", ContentType::Text, "hello\nworld", "hello\nworld", false, std::nullopt},
        {"text at the bound", ContentType::Text, std::string(kSummaryTextBytes, 'x'), std::string(kSummaryTextBytes, 'x'),
         false, std::nullopt},
        {"long text cut at the bound", ContentType::Html, std::string(kSummaryTextBytes + 1, 'x'),
         std::string(kSummaryTextBytes, 'x'), true, std::nullopt},
        {"no character split", ContentType::Text, accent, std::string(kSummaryTextBytes - 1, 'a'), true, std::nullopt},
        {"blank lines name no file", ContentType::FilePath, "/a\n\n /b\n \t\n", "/a\n\n /b\n \t\n", false, 2},
        {"200,000 files: whole lines, every file counted", ContentType::FilePath, files,
         files.substr(0, files.rfind('\n', kSummaryTextBytes)), true, 200000},
    };
    for (const auto& c : cases) {
        ClipSummary s;
        s.content_type = c.type;
        set_summary_text(s, c.text);
        EXPECT_EQ(s.text_content, c.preview) << c.name;
        EXPECT_LE(s.text_content->size(), kSummaryTextBytes) << c.name;
        EXPECT_EQ(s.text_truncated, c.truncated) << c.name;
        EXPECT_EQ(s.file_count, c.file_count) << c.name;
    }
    // A record becomes the same bounded summary (the payload of "clipboard-changed").
    ClipRecord r;
    r.content_type = ContentType::FilePath;
    r.text_content = files;
    auto s = clip_summary_from_record(r);
    EXPECT_TRUE(s.text_truncated);
    EXPECT_EQ(s.file_count, 200000);
    EXPECT_TRUE(s.text_content->ends_with(".txt"));
}

}  // namespace
}  // namespace nimbrel::clipboard
