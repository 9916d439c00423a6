#include "base/private_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support.hpp"

namespace nimbrel::base {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// The loosest umask there is: whatever the program creates is private by its own doing.
struct OpenUmask {
    mode_t saved = ::umask(0);
    ~OpenUmask() { ::umask(saved); }
};

TEST(PrivateFiles, NewFoldersAndFilesAreTheUsersAlone) {
    OpenUmask open;
    testing::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    ASSERT_FALSE(base::make_private_folder(dir / "data/logs/crashes"));
    EXPECT_EQ(mode_of(dir / "data/logs/crashes"), 0700u);
    EXPECT_EQ(mode_of(dir / "data"), 0777u) << "a parent it created is not the program's folder";
    ASSERT_FALSE(base::make_private_file(dir / "data/nimbrel.db"));
    EXPECT_EQ(mode_of(dir / "data/nimbrel.db"), 0600u);

    // Existing ones are tightened, their owner's bits kept.
    ::chmod((dir / "data/nimbrel.db").c_str(), 0644);
    ASSERT_FALSE(base::make_private_file(dir / "data/nimbrel.db"));
    EXPECT_EQ(mode_of(dir / "data/nimbrel.db"), 0600u);
    ::chmod((dir / "data/logs/crashes").c_str(), 0755);
    ASSERT_FALSE(base::make_private_folder(dir / "data/logs/crashes"));
    EXPECT_EQ(mode_of(dir / "data/logs/crashes"), 0700u);

    testing::write_file(dir / "a-file", "x");
    EXPECT_EQ(base::make_private_folder(dir / "a-file"), std::make_error_code(std::errc::not_a_directory));
}

TEST(PrivateFiles, TighteningTakesOthersAccessFromTheTreeButNotThroughLinks) {
    OpenUmask open;
    testing::TempDir dir;
    auto data = dir / "data";
    testing::write_file(data / "nimbrel.db", "db");
    testing::write_file(data / "nimbrel.db-wal", "wal");
    testing::write_file(data / "logs/nimbrel.log.2026-12-17", "line");
    testing::write_file(data / "logs/crashes/sent/crash.json", "{}");
    testing::write_file(data / "webkit/cache/entry", "e");
    testing::write_file(dir / "outside", "o");
    fs::create_symlink(dir / "outside", data / "link");
    for (const auto& p : fs::recursive_directory_iterator(dir.path())) {
        if (!p.is_symlink()) ::chmod(p.path().c_str(), p.is_directory() ? 0755 : 0644);
    }
    ::chmod(data.c_str(), 0755);
    ::chmod((data / "nimbrel.db-wal").c_str(), 0664);

    base::tighten_private_tree(data, {"webkit"});
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(data / "nimbrel.db"), 0600u);
    EXPECT_EQ(mode_of(data / "nimbrel.db-wal"), 0600u);
    EXPECT_EQ(mode_of(data / "logs"), 0700u);
    EXPECT_EQ(mode_of(data / "logs/nimbrel.log.2026-12-17"), 0600u);
    EXPECT_EQ(mode_of(data / "logs/crashes/sent"), 0700u);
    EXPECT_EQ(mode_of(data / "logs/crashes/sent/crash.json"), 0600u);
    EXPECT_EQ(mode_of(data / "webkit"), 0700u);
    EXPECT_EQ(mode_of(data / "webkit/cache"), 0755u) << "the browser profile's insides are WebKit's";
    EXPECT_EQ(mode_of(dir / "outside"), 0644u) << "a link was followed";
}

}  // namespace
}  // namespace nimbrel::base
