#include "base/atomic_write_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/result_text.hpp"
#include "test_support.hpp"

namespace nimbrel::base {
namespace {

namespace fs = std::filesystem;

// A dotted file name like the program's own state files.
constexpr const char* kStreakFile = ".crash-streak";

TEST(AtomicWriteFile, ErrorsAndTheSiblingCopy) {
    testing::TempDir dir;
    EXPECT_EQ(nimbrel::test::error_of(atomic_write_file("bare-name", "x")).value_or(""), "path has no parent");
    EXPECT_EQ(nimbrel::test::error_of(atomic_write_file(dir / "bad\xFFname", "x")).value_or(""), "non-utf8 filename");
    EXPECT_EQ(nimbrel::test::error_of(atomic_write_file(dir.path() / "..", "x")).value_or(""), "non-utf8 filename");
    EXPECT_FALSE(nimbrel::test::error_of(atomic_write_file(dir / kStreakFile, "12")).has_value());
    EXPECT_EQ(testing::read_file(dir / kStreakFile), "12");
    EXPECT_FALSE(fs::exists(dir / ".crash-streak.tmp"));
    EXPECT_TRUE(nimbrel::test::error_of(atomic_write_file(dir / "missing-folder" / "f", "x")).has_value());
}

}  // namespace
}  // namespace nimbrel::base
