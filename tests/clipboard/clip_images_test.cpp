#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/png_codec.hpp"
#include "capture/screen_grab.hpp"
#include "capture/screenshot_data.hpp"
#include "base/base64.hpp"
#include "clipboard/clip_images.hpp"
#include "clipboard/clip_store.hpp"
#include "clipboard/content_hash.hpp"
#include "store_test_support.hpp"

namespace nimbrel::clipboard {
namespace {

using test::LogCapture;
using test::pattern_png;
using test::pngcheck_problem;
using test::TempDir;

std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
    auto text = test::read_text(p);
    return {text.begin(), text.end()};
}

void write_file(const std::filesystem::path& p, const std::string& content) {
    std::ofstream(p, std::ios::binary) << content;
}

TEST(Thumbnails, FitInTheSquareAndSmallPicturesStayByteIdentical) {
    TempDir dir;
    struct Case {
        std::uint32_t w, h;
        std::uint32_t tw, th;
        bool identical;
    };
    const Case cases[] = {
        {480, 480, 480, 480, true}, {480, 100, 480, 100, true}, {1, 1, 1, 1, true},
        {481, 10, 480, 10, false},  {4000, 10, 480, 1, false},  {1000, 2000, 240, 480, false},
        {10, 481, 10, 480, false},  {963, 481, 480, 240, false},
    };
    for (const auto& c : cases) {
        auto png = pattern_png(c.w, c.h);
        auto thumb = make_thumbnail(png, 1);
        auto header = base::read_png_header(thumb);
        ASSERT_TRUE(header) << c.w << "x" << c.h;
        EXPECT_EQ(header->width, c.tw) << c.w << "x" << c.h;
        EXPECT_EQ(header->height, c.th) << c.w << "x" << c.h;
        EXPECT_EQ(thumb == png, c.identical) << c.w << "x" << c.h;
        auto file = dir / (std::to_string(c.w) + "x" + std::to_string(c.h) + ".png");
        write_cache_file(file, thumb);
        EXPECT_EQ(pngcheck_problem(file), "") << c.w << "x" << c.h;
    }
}

TEST(Thumbnails, ScaleWithATriangleFilter) {
    // Columns alternate black and white; halving the width averages each pair to mid grey.
    std::vector<std::uint8_t> px(960 * 2 * 4);
    for (std::size_t i = 0; i < 960 * 2; ++i) {
        std::uint8_t v = (i % 960) % 2 == 0 ? 0 : 255;
        px[i * 4] = px[i * 4 + 1] = px[i * 4 + 2] = v;
        px[i * 4 + 3] = 255;
    }
    auto thumb = make_thumbnail(*base::encode_rgba_png(960, 2, px), 1);
    auto image = base::decode_png_rgba(thumb);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 480u);
    ASSERT_EQ(image->height, 1u);
    for (std::uint32_t x = 1; x + 1 < 480; ++x) {
        EXPECT_NEAR(image->pixels[x * 4], 128, 2) << x;
        EXPECT_EQ(image->pixels[x * 4 + 3], 255);
    }
}

TEST(Thumbnails, RefuseWhatIsNoPngOrTooLarge) {
    std::vector<std::uint8_t> huge = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                      0, 0, 0x40, 0, 0, 0, 0x40, 1, 8, 6, 0, 0, 0};  // 16384 x 16385
    const std::vector<std::vector<std::uint8_t>> bad = {{}, {1, 2, 3}, huge};
    for (const auto& bytes : bad) {
        try {
            make_thumbnail(bytes, 42);
            FAIL() << "accepted " << bytes.size() << " bytes";
        } catch (const ClipImageError& e) {
            EXPECT_EQ(std::string(e.what()), "decode/resize thumbnail for clip 42");
        }
    }
    auto big = pattern_png(600, 600);
    big.resize(big.size() - 30);  // the picture data is cut off
    EXPECT_THROW(make_thumbnail(big, 42), ClipImageError);
}

TEST(CacheFiles, AreWrittenWholeWithoutLeftovers) {
    TempDir dir;
    auto target = dir / "clip-1.png";
    write_file(target, "old content");
    write_cache_file(target, std::vector<std::uint8_t>{'n', 'e', 'w'});
    EXPECT_EQ(read_file(target), (std::vector<std::uint8_t>{'n', 'e', 'w'}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary file left";
    try {
        write_cache_file(dir / "missing" / "clip-2.png", std::vector<std::uint8_t>{1});
        FAIL();
    } catch (const ClipImageError& e) {
        EXPECT_EQ(std::string(e.what()), "write " + (dir / "missing" / "clip-2.png").string() + ": No such file or directory");
    }
}

TEST(CacheFiles, OnlyNonEmptyRegularFilesAreReady) {
    TempDir dir;
    write_file(dir / "full", "x");
    write_file(dir / "empty", "");
    std::filesystem::create_directory(dir / "folder");
    std::filesystem::create_symlink(dir / "full", dir / "link");
    EXPECT_TRUE(cached_file_ready(dir / "full"));
    EXPECT_FALSE(cached_file_ready(dir / "empty"));
    EXPECT_FALSE(cached_file_ready(dir / "folder"));
    EXPECT_FALSE(cached_file_ready(dir / "link"));
    EXPECT_FALSE(cached_file_ready(dir / "absent"));
}

// The commands against a database and cache folder of their own.
struct ImageCommands : ::testing::Test {
    test::TestApp t;
    TempDir data;
    std::shared_ptr<DbState> db;
    std::shared_ptr<capture::ScreenshotData> screenshot = std::make_shared<capture::ScreenshotData>();
    std::vector<nlohmann::json> updates;

    void SetUp() override {
        t.fake.env->set("XDG_DATA_HOME", data.path().string());
        db = std::make_shared<DbState>(open_database(data / "nimbrel.db", t.fake.clock), t.fake.clock);
        t.app->state().manage(db);
        t.app->state().manage(screenshot);
        capture::give_screenshot_calls(*t.app);
        t.app->events().listen("clip-image-updated", [this](const nlohmann::json& p) { updates.push_back(p); });
    }
    std::filesystem::path cache() const { return data / "com.tarnwick.nimbrel" / "clip-images-tmp"; }
    std::int64_t add_image(const std::vector<std::uint8_t>& png) {
        return insert_clip(*db, new_clip_record({ClipContent::Image{png}, {{"image/png", png}}}, std::nullopt)).id;
    }
};

TEST_F(ImageCommands, ThumbnailIsBuiltOnceAndServedFromTheCache) {
    auto png = pattern_png(481, 10);
    auto id = add_image(png);
    auto first = t.call("get_clip_thumbnail_path", {{"id", id}});
    ASSERT_TRUE(first.ok) << first.value;
    auto path = cache() / ("clip-" + std::to_string(id) + ".thumb.png");
    EXPECT_EQ(first.value, path.string());
    EXPECT_EQ(base::read_png_header(read_file(path))->width, 480u);
    EXPECT_EQ(pngcheck_problem(path), "");

    // Served from the file without reading the database: the clip may even be gone.
    { auto conn = db->acquire(); conn->exec("DELETE FROM clips"); }
    EXPECT_EQ(t.call("get_clip_thumbnail_path", {{"id", id}}).value, path.string());

    // An empty file (an interrupted write) is rebuilt, not served.
    auto again = add_image(png);
    auto again_path = cache() / ("clip-" + std::to_string(again) + ".thumb.png");
    write_file(again_path, "");
    ASSERT_TRUE(t.call("get_clip_thumbnail_path", {{"id", again}}).ok);
    EXPECT_GT(std::filesystem::file_size(again_path), 0u);
}

TEST_F(ImageCommands, FullImageIsTheStoredBytes) {
    auto png = pattern_png(900, 20);
    auto id = add_image(png);
    auto r = t.call("get_clip_image_path", {{"id", id}});
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(read_file(r.value.get<std::string>()), png);
    EXPECT_FALSE(std::filesystem::exists(cache() / ("clip-" + std::to_string(id) + ".thumb.png")));
}

TEST_F(ImageCommands, RejectionTexts) {
    auto text = insert_clip(*db, new_clip_record({ClipContent::Text{"t"}, {}}, std::nullopt)).id;
    std::vector<std::uint8_t> not_png = {'G', 'I', 'F', '8', '9', 'a'};
    auto broken = add_image(not_png);
    struct Case {
        const char* command;
        nlohmann::json args;
        std::string error;
    };
    const Case cases[] = {
        {"get_clip_thumbnail_path", {{"id", text}}, "clip " + std::to_string(text) + " has no image data"},
        {"get_clip_image_path", {{"id", text}}, "clip " + std::to_string(text) + " has no image data"},
        {"get_clip_thumbnail_path", {{"id", 999}}, "clip 999 not found"},
        {"get_clip_thumbnail_path", {{"id", broken}}, "decode/resize thumbnail for clip " + std::to_string(broken)},
        {"get_clip_thumbnail_path", {{"id", "1"}},
         "invalid args `id` for command `get_clip_thumbnail_path`: invalid type: string \"1\", expected i64"},
        {"update_clip_image_data", {{"id", 1}, {"data", "iVBORw0KGgo"}}, "Invalid input length 11, not a multiple of 4"},
        {"update_clip_image_data", {{"id", 1}}, "invalid args `data` for command `update_clip_image_data`: command update_clip_image_data missing required key data"},
    };
    for (const auto& c : cases) {
        auto r = t.call(c.command, c.args);
        EXPECT_FALSE(r.ok) << c.command << " " << c.args;
        EXPECT_EQ(r.value, c.error) << c.command << " " << c.args;
    }
    EXPECT_TRUE(updates.empty());
}

TEST_F(ImageCommands, ThumbnailOfAPictureTooLargeToDecodeIsRefused) {
    std::vector<std::uint8_t> forged = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                        0, 1, 0, 0, 0, 1, 0, 0, 8, 6, 0, 0, 0};  // 65536 x 65536
    auto id = add_image(forged);
    auto r = t.call("get_clip_thumbnail_path", {{"id", id}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, "decode/resize thumbnail for clip " + std::to_string(id));
}

TEST_F(ImageCommands, ReplacingAPictureDropsItsFilesAndAnnounces) {
    auto id = add_image(pattern_png(600, 600));
    ASSERT_TRUE(t.call("get_clip_thumbnail_path", {{"id", id}}).ok);
    ASSERT_TRUE(t.call("get_clip_image_path", {{"id", id}}).ok);
    auto edited = pattern_png(20, 20);
    auto r = t.call("update_clip_image_data", {{"id", id}, {"data", base::base64_encode(edited)}});
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_TRUE(r.value.is_null());
    EXPECT_FALSE(std::filesystem::exists(cache() / ("clip-" + std::to_string(id) + ".png")));
    EXPECT_FALSE(std::filesystem::exists(cache() / ("clip-" + std::to_string(id) + ".thumb.png")));
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0], nlohmann::json(id));
    auto record = get_clip_by_id(*db, id);
    EXPECT_EQ(record->image_data, edited);
    EXPECT_EQ(record->content_hash, base::sha256_hex(edited));
    // The next request is built from the new bytes.
    auto path = t.call("get_clip_thumbnail_path", {{"id", id}}).value.get<std::string>();
    EXPECT_EQ(read_file(path), edited);

    // An unknown id still announces.
    ASSERT_TRUE(t.call("update_clip_image_data", {{"id", 12345}, {"data", base::base64_encode(edited)}}).ok);
    EXPECT_EQ(updates.back(), nlohmann::json(12345));
}

TEST_F(ImageCommands, SavingFromTheEditorNeedsTheEditedClip) {
    auto id = add_image(pattern_png(30, 30));
    auto edited = pattern_png(31, 31);
    auto r = t.call("save_edited_image", {{"data", base::base64_encode(edited)}});
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_TRUE(r.value.is_null()) << "no screenshot held";
    {
        auto rec = screenshot->record.lock();
        *rec = capture::ScreenshotRecord{std::nullopt, data / "s.png"};
    }
    EXPECT_TRUE(t.call("save_edited_image", {{"data", base::base64_encode(edited)}}).value.is_null()) << "a fresh capture";
    EXPECT_NE(get_clip_by_id(*db, id)->image_data, edited);
    EXPECT_TRUE(updates.empty());

    {
        auto rec = screenshot->record.lock();
        *rec = capture::ScreenshotRecord{id, data / "s.png"};
    }
    r = t.call("save_edited_image", {{"data", base::base64_encode(edited)}});
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, id);
    EXPECT_EQ(get_clip_by_id(*db, id)->image_data, edited);
    EXPECT_EQ(updates.size(), 1u);

    // A writer that failed while holding the record poisons it.
    try {
        auto rec = screenshot->record.lock();
        throw std::runtime_error("failed inside");
    } catch (const std::runtime_error&) {
    }
    r = t.call("save_edited_image", {{"data", base::base64_encode(edited)}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, "poisoned lock: another task failed inside");
}

TEST_F(ImageCommands, CleanupEmptiesTheCacheAndCounts) {
    LogCapture logs;
    cleanup_clip_images(*t.fake.env);
    EXPECT_TRUE(logs.lines().empty()) << "an empty folder logs nothing";
    for (const char* name : {"clip-1.png", "clip-1.thumb.png", ".clip-2.png.AbCdEf"}) write_file(cache() / name, "x");
    std::filesystem::create_directory(cache() / "sub");
    cleanup_clip_images(*t.fake.env);
    auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "[ClipImages] cleaned up 3 stale tempfile(s) in " + cache().string());
    EXPECT_EQ(lines[0].target, "nimbrel_lib::clip_images");
    EXPECT_TRUE(std::filesystem::exists(cache() / "sub"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cache()), {}), 1);

    remove_clip_image_files(*t.fake.env, 77);  // nothing there: no failure
}

TEST(ClipImagesDir, UnresolvedOrUncreatableFolderIsAnError) {
    platform::fake::FakeEnvironment env;
    try {
        clip_images_dir(env);
        FAIL();
    } catch (const ClipImageError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("resolve app local data dir: ", 0), 0u) << e.what();
    }
    TempDir dir;
    write_file(dir / "file", "x");
    env.set("XDG_DATA_HOME", (dir / "file").string());
    try {
        clip_images_dir(env);
        FAIL();
    } catch (const ClipImageError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("create " + (dir / "file" / "com.tarnwick.nimbrel" / "clip-images-tmp").string() + ": ", 0), 0u)
            << e.what();
    }
    cleanup_clip_images(env);  // never fails
}

}  // namespace
}  // namespace nimbrel::clipboard
