#include "config/local_file_scope.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "platform/fake/fake_environment.hpp"
#include "support/captured_log.hpp"
#include "support/temp_dir.hpp"

namespace nimbrel::config {
namespace {

namespace fs = std::filesystem;

// The body the answer sends: its bytes, or the part of the file it names, read now.
std::string served_bytes(const AssetResponse& r) {
    if (!r.file) return std::string(r.body.begin(), r.body.end());
    EXPECT_TRUE(r.body.empty());
    std::ifstream in(r.file->path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(r.file->offset));
    std::string text(static_cast<std::size_t>(r.file->length), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

// asset://localhost/<path> as pages address it: the whole path percent-encoded.
std::string asset_path(const fs::path& p) {
    std::string out = "/";
    for (unsigned char c : p.string()) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            static const char* hex = "0123456789ABCDEF";
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

class LocalFiles : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = tmp_.path() / "home";
        data_ = home_ / ".local/share/com.tarnwick.nimbrel";
        fs::create_directories(home_);
        env_.set("HOME", home_.string());
        env_.set("XDG_CONFIG_HOME", (home_ / ".config").string());
        test::CapturedLog::instance().take();
    }

    LocalFileScope scope() const { return LocalFileScope::from_environment(env_); }

    AssetResponse get(const fs::path& p, std::optional<std::string_view> range = std::nullopt) const {
        return serve_local_file(scope(), asset_path(p), range);
    }

    test::TempDir tmp_;
    fs::path home_;
    fs::path data_;
    platform::fake::FakeEnvironment env_;
};

TEST_F(LocalFiles, ServesFilesBelowEveryFolderOfTheScope) {
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
    for (const char* rel : {".local/share/com.tarnwick.nimbrel/recordings/rec.mp4",
                            ".local/share/com.tarnwick.nimbrel/screenshots-tmp/shot.png",
                            ".local/share/com.tarnwick.nimbrel/clip-images-tmp/a/b/clip.png", "Desktop/a.png",
                            "Downloads/sub/dir/a.png", "Documents/a.png", "Movies/a.png"}) {
        const fs::path file = tmp_.write(fs::path("home") / rel, png);
        const AssetResponse r = get(file);
        EXPECT_EQ(r.status, 200) << rel;
        EXPECT_EQ(served_bytes(r), png) << rel;
        EXPECT_EQ(r.content_type, "image/png") << rel;
        EXPECT_EQ(header_value(r, "Access-Control-Allow-Origin"), "app://localhost");
    }
}

TEST_F(LocalFiles, RefusesFilesBesideTheFoldersWithTheLogLine) {
    const fs::path beside_tmp = tmp_.write("home/.local/share/com.tarnwick.nimbrel/shot.png", "x");
    const fs::path in_home = tmp_.write("home/notes.txt", "secret");
    const fs::path sibling = tmp_.write("home/Downloads2/a.png", "x");  // shares the prefix only
    const fs::path outside = tmp_.write("elsewhere/a.png", "x");
    for (const auto& p : {beside_tmp, in_home, sibling, outside, fs::path("/etc/passwd")}) {
        const AssetResponse r = get(p);
        EXPECT_EQ(r.status, 403) << p;
        EXPECT_TRUE(r.body.empty()) << p;
        EXPECT_FALSE(r.file) << p;
        const auto lines = test::CapturedLog::instance().take();
        ASSERT_EQ(lines.size(), 1u) << p;
        EXPECT_EQ(lines[0], "nimbrel_lib::asset_protocol asset protocol not configured to allow the path: " + p.string());
    }
}

TEST_F(LocalFiles, ResolvesDotDotAndSymbolicLinksBeforeMatching) {
    tmp_.write("home/notes.txt", "secret");
    const fs::path downloads = home_ / "Downloads";
    tmp_.write("home/Downloads/ok.txt", "ok");
    fs::create_symlink(home_ / "notes.txt", downloads / "link-out.txt");
    fs::create_symlink(home_, downloads / "dir-out");
    tmp_.write("elsewhere/inside-target.txt", "x");
    fs::create_symlink(downloads / "ok.txt", tmp_.path() / "elsewhere/link-in.txt");

    EXPECT_EQ(serve_local_file(scope(), std::string("/").append(downloads.string()).append("/../notes.txt"), std::nullopt).status, 403);
    EXPECT_EQ(serve_local_file(scope(), asset_path(downloads.string() + "/../notes.txt"), std::nullopt).status, 403);
    EXPECT_EQ(serve_local_file(scope(), asset_path(downloads.string() + "/missing/../../notes.txt"), std::nullopt).status, 403);
    EXPECT_EQ(get(downloads / "link-out.txt").status, 403);
    EXPECT_EQ(get(downloads / "dir-out" / "notes.txt").status, 403);
    // A link from outside to a file inside serves the file inside.
    EXPECT_EQ(served_bytes(get(tmp_.path() / "elsewhere/link-in.txt")), "ok");
    // ".." that stays inside is fine.
    EXPECT_EQ(served_bytes(get(downloads.string() + "/sub/../ok.txt")), "ok");
}

TEST_F(LocalFiles, RefusesRelativeAndMalformedPaths) {
    tmp_.write("home/Downloads/a.txt", "a");
    EXPECT_EQ(serve_local_file(scope(), "/Downloads%2Fa.txt", std::nullopt).status, 403);
    EXPECT_EQ(serve_local_file(scope(), "/%zz", std::nullopt).status, 400);
    EXPECT_EQ(serve_local_file(scope(), asset_path(home_ / "Downloads/a.txt") + "%00", std::nullopt).status, 400);
}

TEST_F(LocalFiles, AcceptsThePathEncodedWholeOrByComponent) {
    const fs::path file = tmp_.write("home/Downloads/my clip.png", "a");
    EXPECT_EQ(serve_local_file(scope(), asset_path(file), std::nullopt).status, 200);
    std::string by_component = file.string();
    by_component.replace(by_component.find(' '), 1, "%20");
    EXPECT_EQ(serve_local_file(scope(), by_component, std::nullopt).status, 200);
}

TEST_F(LocalFiles, AnswersNotFoundForMissingFilesAndFoldersInsideTheScope) {
    fs::create_directories(home_ / "Downloads/folder");
    EXPECT_EQ(get(home_ / "Downloads/missing.png").status, 404);
    EXPECT_EQ(get(home_ / "Downloads/folder").status, 404);
    EXPECT_TRUE(test::CapturedLog::instance().take().empty());
}

TEST_F(LocalFiles, AnswersByteRanges) {
    std::string video = std::string("\0\0\0\x20" "ftypisom", 12);
    for (int i = 0; video.size() < 1000; ++i) video += static_cast<char>('a' + i % 26);
    const fs::path file = tmp_.write("home/.local/share/com.tarnwick.nimbrel/recordings/r.mp4", video);

    struct Case {
        const char* range;
        int status;
        std::size_t first;
        std::size_t length;
        const char* content_range;
    };
    const Case cases[] = {
        {"bytes=0-99", 206, 0, 100, "bytes 0-99/1000"},
        {"bytes=500-", 206, 500, 500, "bytes 500-999/1000"},
        {"bytes=990-5000", 206, 990, 10, "bytes 990-999/1000"},
        {"bytes=-10", 206, 990, 10, "bytes 990-999/1000"},
        {"bytes=-5000", 206, 0, 1000, "bytes 0-999/1000"},
        {"Bytes=10-19", 206, 10, 10, "bytes 10-19/1000"},
        {"bytes=1000-", 416, 0, 0, "bytes */1000"},
        {"bytes=-0", 416, 0, 0, "bytes */1000"},
        {"bytes=0-1,5-6", 200, 0, 1000, nullptr},  // several ranges: the whole file
        {"bytes=9-3", 200, 0, 1000, nullptr},
        {"items=0-1", 200, 0, 1000, nullptr},
    };
    for (const auto& c : cases) {
        const AssetResponse r = get(file, std::string_view(c.range));
        EXPECT_EQ(r.status, c.status) << c.range;
        EXPECT_EQ(served_bytes(r), c.status == 416 ? "" : video.substr(c.first, c.length)) << c.range;
        EXPECT_EQ(header_value(r, "Content-Range"), c.content_range ? std::optional<std::string>(c.content_range) : std::nullopt)
            << c.range;
        if (c.status != 416) {
            EXPECT_EQ(r.content_type, "video/mp4") << c.range;  // from the file's start
        }
        EXPECT_EQ(header_value(r, "Accept-Ranges"), "bytes");
    }
}

TEST_F(LocalFiles, SendsAnOpenRangeOfALargeFileInParts) {
    const fs::path file = home_ / "Movies/big.webm";
    fs::create_directories(file.parent_path());
    fs::resize_file(tmp_.write("home/Movies/big.webm", "\x1a\x45\xdf\xa3"), kOpenRangeLimit + 100);
    const AssetResponse r = get(file, std::string_view("bytes=0-"));
    EXPECT_EQ(r.status, 206);
    ASSERT_TRUE(r.file);
    EXPECT_EQ(r.file->length, kOpenRangeLimit);
    EXPECT_EQ(header_value(r, "Content-Range"),
              "bytes 0-" + std::to_string(kOpenRangeLimit - 1) + "/" + std::to_string(kOpenRangeLimit + 100));
    EXPECT_EQ(r.content_type, "video/webm");
}

TEST_F(LocalFiles, UsesTheXdgUserFoldersAsWellAsTheLiteralNames) {
    fs::create_directories(home_ / ".config");
    tmp_.write("home/.config/user-dirs.dirs",
               "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\nXDG_VIDEOS_DIR=\"$HOME/Vidéos\"\n"
               "XDG_DESKTOP_DIR=\"$HOME/\"\nXDG_DOCUMENTS_DIR=\"/\"\n");
    EXPECT_EQ(get(tmp_.write("home/Téléchargements/a.txt", "a")).status, 200);
    EXPECT_EQ(get(tmp_.write("home/Vidéos/v.mp4", "a")).status, 200);
    EXPECT_EQ(get(tmp_.write("home/Downloads/a.txt", "a")).status, 200);
    EXPECT_EQ(get(tmp_.write("home/Movies/a.txt", "a")).status, 200);
    // A folder turned off ("$HOME/") or set above the home folder does not open the home folder.
    EXPECT_EQ(get(tmp_.write("home/notes.txt", "a")).status, 403);
    EXPECT_EQ(get(tmp_.write("elsewhere/b.txt", "a")).status, 403);
    const auto folders = scope().folders();
    EXPECT_EQ(std::count(folders.begin(), folders.end(), home_), 0);
    EXPECT_EQ(std::count(folders.begin(), folders.end(), fs::path("/")), 0);
}

TEST_F(LocalFiles, SeesFoldersCreatedAfterTheScopeWasBuilt) {
    const LocalFileScope s = scope();
    const fs::path later = tmp_.write("home/.local/share/com.tarnwick.nimbrel/screenshots-tmp/new.png", "x");
    EXPECT_TRUE(s.allows(later));
    EXPECT_FALSE(s.allows(data_ / "screenshots-tmp"));  // the folder itself is not below itself
}

}  // namespace
}  // namespace nimbrel::config
