#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>

#include "capture/recording/recording_files.hpp"
#include "capture/recording/recordings_folder_commands.hpp"
#include "framework/command.hpp"
#include "test_support.hpp"
#include "support/result_text.hpp"

namespace nimbrel::capture {
namespace {

TEST(RecordingsFolder, ReadRefusesPathsOutsideOrNotMp4) {
    testing::TempDir dir;
    auto rec = dir / "recordings";
    auto good = dir.write("recordings/recording_1.mp4", "v");
    dir.write("recordings/recording_1_sys.wav", "w");
    dir.write("recordings/upper.MP4", "v");
    dir.write("outside.mp4", "v");
    std::filesystem::create_symlink(dir / "outside.mp4", rec / "link.mp4");
    struct Case {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {good.string(), ""},
        {(rec / "link.mp4").string(), "path is outside the recordings directory"},
        {(rec / ".." / "outside.mp4").string(), "path is outside the recordings directory"},
        {(rec / "recording_1_sys.wav").string(), "only .mp4 files are allowed"},
        {(rec / "upper.MP4").string(), "only .mp4 files are allowed"},
        {(rec / "gone.mp4").string(), "invalid path '" + (rec / "gone.mp4").string() + "': No such file or directory"},
        {"relative.mp4", "invalid path 'relative.mp4': No such file or directory"},
    };
    for (const auto& c : cases) {
        auto r = check_recording_path(rec, c.path);
        EXPECT_EQ(nimbrel::test::error_of(r).value_or(""), c.error) << c.path;
        EXPECT_EQ(r.has_value(), c.error.empty()) << c.path;
    }
    EXPECT_EQ(nimbrel::test::error_of(check_recording_path(dir / "none", good.string())), "recordings dir: No such file or directory");
}

TEST(RecordingsFolder, ClearSizeTexts) {
    const std::pair<std::uint64_t, const char*> sizes[] = {
        {0, "0 bytes"}, {1024, "1024 bytes"}, {1025, "1 KB"}, {1536, "2 KB"}, {2560, "2 KB"},
        {1048576, "1024 KB"}, {1572864, "1.5 MB"}, {2097152, "2.0 MB"}};
    for (const auto& [bytes, text] : sizes) EXPECT_EQ(cache_size_text(bytes), text) << bytes;

    testing::TempDir dir;
    EXPECT_EQ(clear_recordings_folder(dir / "recordings"), "No cache to clear");
    dir.write("recordings/a.mp4", std::string(600, 'a'));
    dir.write("recordings/b.wav", std::string(400, 'b'));
    dir.write("recordings/sub/c.mp4", "c");
    dir.write("keep.mp4", "k");
    std::filesystem::create_symlink(dir / "keep.mp4", dir / "recordings" / "link.mp4");
    EXPECT_EQ(clear_recordings_folder(dir / "recordings"), "Cleared 2 files (1000 bytes)");
    EXPECT_TRUE(std::filesystem::exists(dir / "recordings" / "sub" / "c.mp4"));
    EXPECT_TRUE(std::filesystem::exists(dir / "keep.mp4"));
    EXPECT_EQ(clear_recordings_folder(dir / "recordings"), "Cleared 0 files (0 bytes)");
}

TEST(RecordingFiles, TwoRecordingsInTheSameSecondKeepBothFiles) {
    testing::TempDir dir;
    std::tm t{};
    t.tm_year = 125;
    t.tm_mon = 2;
    t.tm_mday = 14;
    t.tm_hour = 9;
    t.tm_min = 15;
    t.tm_sec = 2;
    auto first = reserve_recording_files(dir / "rec", t);
    auto second = reserve_recording_files(dir / "rec", t);
    auto third = reserve_recording_files(dir / "rec", t);
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(first->video.filename(), "recording_20250314_091502.mp4");
    EXPECT_EQ(first->wav.filename(), "recording_20250314_091502_sys.wav");
    EXPECT_EQ(second->video.filename(), "recording_20250314_091502_2.mp4");
    EXPECT_EQ(second->wav.filename(), "recording_20250314_091502_2_sys.wav");
    EXPECT_EQ(third->video.filename(), "recording_20250314_091502_3.mp4");
    testing::write_file(first->video, "first recording");
    // A reservation never truncates an existing video.
    (void)reserve_recording_files(dir / "rec", t);
    EXPECT_EQ(testing::read_file(first->video), "first recording");
    dir.write("file", "x");
    EXPECT_FALSE(reserve_recording_files(dir / "file" / "rec", t));
}

// The folder is the user's alone whatever the umask, also when it was there with wider access;
// a folder that is a link to one elsewhere is used as it is.
TEST(RecordingFiles, TheFolderIsPrivate) {
    testing::TempDir dir;
    const std::tm t{};
    const auto mode = [](const std::filesystem::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0u;
    };
    const mode_t old_mask = ::umask(022);
    ASSERT_TRUE(reserve_recording_files(dir / "data" / "recordings", t));
    EXPECT_EQ(mode(dir / "data" / "recordings"), 0700u);

    std::filesystem::create_directories(dir / "wide");
    ::chmod((dir / "wide").c_str(), 0755);
    ASSERT_TRUE(reserve_recording_files(dir / "wide", t));
    EXPECT_EQ(mode(dir / "wide"), 0700u);

    std::filesystem::create_directories(dir / "elsewhere");
    ::chmod((dir / "elsewhere").c_str(), 0750);
    std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "linked");
    auto linked = reserve_recording_files(dir / "linked", t);
    ASSERT_TRUE(linked) << linked.error();
    EXPECT_TRUE(std::filesystem::exists(dir / "elsewhere" / linked->video.filename()));
    EXPECT_EQ(mode(dir / "elsewhere"), 0750u);
    ::umask(old_mask);
}

}  // namespace
}  // namespace nimbrel::capture
