#include "clipboard/restore_clip.hpp"

#include <gtest/gtest.h>

#include <map>

#include "base/png_codec.hpp"
#include "clipboard/clip_store.hpp"
#include "clipboard/clipboard_state.hpp"
#include "platform/fake/fake_platform.hpp"
#include "platform/fake/fake_x11_clipboard.hpp"
#include "store_test_support.hpp"
#include "support/byte_text.hpp"

namespace nimbrel::clipboard {
namespace {

using test_support::bytes;

class RestoreTest : public ::testing::Test {
protected:
    std::int64_t insert(ContentType type, std::optional<std::string> text, std::optional<std::vector<std::uint8_t>> image,
                        std::vector<ClipRepresentation> formats) {
        NewClip clip;
        clip.content_type = type;
        clip.text_content = std::move(text);
        clip.image_data = std::move(image);
        clip.content_hash = "hash-" + std::to_string(next_++);
        clip.representations = std::move(formats);
        return insert_clip(*db.db, std::move(clip)).id;
    }
    std::int64_t use_count(std::int64_t id) { return get_clip_by_id(*db.db, id)->use_count; }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (auto& t : fake.clipboard->owner_targets()) out.push_back(t.name);
        return out;
    }
    base::Result<std::string> restore(std::int64_t id) {
        return restore_clip_to_clipboard(*db.db, p, state, id);
    }
    std::vector<std::string> files_on_clipboard() {
        auto reader = fake.clipboard->reader();
        if (!reader->open()) return {};
        return reader->file_list();
    }

    platform::fake::FakePlatform fake;
    platform::Platform p = fake.platform();
    ClipboardState state;
    test::TestDb db;
    int next_ = 0;
};

TEST_F(RestoreTest, CapturedFormatsGoBackInCaptureOrderAndTheClipIsUsed) {
    // The text was edited after the capture; the captured formats still win.
    auto id = insert(ContentType::Html, "edited text", std::nullopt,
                     {{"UTF8_STRING", bytes("original")}, {"text/html", {'<', 'b', '>'}}});
    auto result = restore(id);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, "html");
    // The text targets the capture lacked follow the captured ones.
    EXPECT_EQ(names(), (std::vector<std::string>{"UTF8_STRING", "text/html", "text/plain;charset=utf-8", "STRING",
                                                 "TEXT", "text/plain"}));
    EXPECT_EQ(fake.clipboard->reader()->read_text().text, "original");
    EXPECT_EQ(use_count(id), 2);
    EXPECT_EQ(state.self_write_count(), 1);
}

TEST_F(RestoreTest, WithoutFormatsTheContentIsWrittenByKind) {
    auto text = insert(ContentType::Text, "plain", std::nullopt, {});
    EXPECT_EQ(restore(text).value(), "text");
    EXPECT_EQ(fake.clipboard->reader()->read_text().text, "plain");

    std::vector<std::uint8_t> rgba = {10, 20, 30, 255};
    auto image = insert(ContentType::Image, std::nullopt, *base::encode_rgba_png(1, 1, rgba), {});
    EXPECT_EQ(restore(image).value(), "image");
    auto read = fake.clipboard->reader()->read_image();
    EXPECT_EQ(read.rgba, rgba);

    auto files = insert(ContentType::FilePath, "/tmp/a\n/tmp/b", std::nullopt, {});
    EXPECT_EQ(restore(files).value(), "file_path");
    EXPECT_EQ(files_on_clipboard(), (std::vector<std::string>{"/tmp/a", "/tmp/b"}));
    EXPECT_EQ(state.self_write_count(), 3);
}

TEST_F(RestoreTest, NothingToWriteRaisesNoCount) {
    auto id = insert(ContentType::Image, std::nullopt, std::nullopt, {});
    auto before = fake.clipboard->changes_published();
    EXPECT_EQ(restore(id).value(), "image");
    EXPECT_EQ(fake.clipboard->changes_published(), before);
    EXPECT_EQ(use_count(id), 2);
    EXPECT_EQ(state.self_write_count(), 0);  // the user's next copy must not be taken for ours
}

TEST_F(RestoreTest, ForgedPictureSizeIsRefusedBeforeDecoding) {
    auto png = *base::encode_rgba_png(1, 1, std::vector<std::uint8_t>{0, 0, 0, 255});
    // Claim 10000 x 10000 pixels in the header.
    for (int i = 0; i < 4; ++i) png[16 + i] = png[20 + i] = static_cast<std::uint8_t>(i == 2 ? 0x27 : i == 3 ? 0x10 : 0);
    auto id = insert(ContentType::Image, std::nullopt, png, {});
    auto result = restore(id);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "image 10000x10000 exceeds the pixel cap");
    EXPECT_EQ(use_count(id), 1);
    EXPECT_EQ(state.self_write_count(), 0);
}

TEST_F(RestoreTest, FailuresAreReportedAndLeaveNoCount) {
    EXPECT_EQ(restore(999).error(), "Clip not found");
    auto id = insert(ContentType::Text, "t", std::nullopt, {{"UTF8_STRING", bytes("t")}});
    fake.clipboard->fail_next_publish("the clipboard went away");
    auto result = restore(id);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "the clipboard went away");
    EXPECT_EQ(state.self_write_count(), 0);
    EXPECT_EQ(use_count(id), 1);
}

// On X11 a restored clip offers every text target programs ask for, whichever it came with, all
// made from the stored representation being restored; its other formats stay as they were.
class X11RestoreTest : public RestoreTest {
protected:
    // What the clipboard offers now, by target.
    std::map<std::string, std::string> offered() {
        std::map<std::string, std::string> out;
        for (const auto& t : x11.owner_targets()) out[t.name] = std::string(t.data.begin(), t.data.end());
        return out;
    }
    platform::fake::FakeX11Clipboard& x11 = *fake.clipboard;
};

TEST_F(X11RestoreTest, ATextClipOffersEveryTextTargetMadeFromItsStoredRepresentation) {
    const std::string euro = "price 5 \xE2\x82\xAC";  // "price 5 €"
    struct Case {
        const char* what;
        ContentType type;
        std::string text_content;
        std::vector<ClipRepresentation> stored;
        std::string utf8;    // what the UTF-8 targets carry
        std::string latin1;  // what STRING carries
        std::map<std::string, std::string> kept;  // stored formats that stay byte for byte
    };
    const Case cases[] = {
        {"text/plain only", ContentType::Text, euro, {{"text/plain", bytes(euro)}}, euro, "price 5 ?",
         {{"text/plain", euro}}},
        {"STRING only", ContentType::Text, "caf\xC3\xA9", {{"STRING", bytes("caf\xE9")}}, "caf\xC3\xA9", "caf\xE9",
         {{"STRING", "caf\xE9"}}},
        {"edited after the capture", ContentType::Text, "edited text", {{"UTF8_STRING", bytes("captured text")}},
         "captured text", "captured text", {{"UTF8_STRING", "captured text"}}},
        {"HTML with one text target", ContentType::Html, "Hello",
         {{"text/html", bytes("<b>Hello</b>")}, {"text/plain;charset=utf-8", bytes("Hello")}}, "Hello", "Hello",
         {{"text/html", "<b>Hello</b>"}, {"text/plain;charset=utf-8", "Hello"}}},
    };
    for (const auto& c : cases) {
        const auto id = insert(c.type, c.text_content, std::nullopt, c.stored);
        ASSERT_TRUE(restore(id)) << c.what;
        const auto now = offered();
        for (const char* name : {"UTF8_STRING", "text/plain;charset=utf-8", "TEXT", "text/plain"}) {
            ASSERT_TRUE(now.count(name)) << c.what << ": " << name;
            if (!c.kept.count(name)) {
                EXPECT_EQ(now.at(name), c.utf8) << c.what << ": " << name;
            }
        }
        ASSERT_TRUE(now.count("STRING")) << c.what;
        if (!c.kept.count("STRING")) {
            EXPECT_EQ(now.at("STRING"), c.latin1) << c.what;
        }
        for (const auto& [name, data] : c.kept) EXPECT_EQ(now.at(name), data) << c.what << ": " << name;
        EXPECT_EQ(now.size(), 5 + (c.kept.count("text/html") ? 1 : 0)) << c.what;
        // A GTK text field asks for UTF8_STRING first.
        EXPECT_EQ(x11.reader()->read_text().text, c.utf8) << c.what;
    }
}

TEST_F(X11RestoreTest, APictureGainsNoTextTargets) {
    const auto png = *base::encode_rgba_png(1, 1, std::vector<std::uint8_t>{1, 2, 3, 255});
    const auto id = insert(ContentType::Image, std::nullopt, png, {{"image/png", png}});
    ASSERT_TRUE(restore(id));
    const auto now = offered();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now.count("image/png"), 1u);
}

}  // namespace
}  // namespace nimbrel::clipboard
