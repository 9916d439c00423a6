#include "platform/uri_list.hpp"

#include <gtest/gtest.h>

namespace nimbrel::clipboard {
namespace {

TEST(UriList, KeepsLocalFileUrisDecoded) {
    std::string list =
        "# copied by a file manager\r\n"
        "file:///home/ann/My%20File.txt\r\n"
        "file://localhost/etc/hosts\r\n"
        "file://thishost/tmp/a%C3%A9\r\n"
        "file://otherhost/tmp/remote\r\n"
        "https://example.com/file\r\n"
        "\r\n"
        "file:///tmp/last";
    auto paths = platform::local_paths_from_uri_list(list, "thishost");
    EXPECT_EQ(paths, (std::vector<std::string>{"/home/ann/My File.txt", "/etc/hosts", "/tmp/a\xC3\xA9", "/tmp/last"}));
}

TEST(UriList, WithoutLocalFilesThereIsNoFileList) {
    EXPECT_TRUE(platform::local_paths_from_uri_list("https://example.com/\nsmb://server/share\n", "h").empty());
    EXPECT_TRUE(platform::local_paths_from_uri_list("", "h").empty());
}

TEST(UriList, PathsRoundTrip) {
    std::vector<std::string> paths = {"/tmp/with space", "/tmp/caf\xC3\xA9", "/tmp/100%"};
    auto list = platform::uri_list_from_paths(paths);
    EXPECT_EQ(list.find(' '), std::string::npos);
    EXPECT_EQ(platform::local_paths_from_uri_list(list, "x"), paths);
}

}  // namespace
}  // namespace nimbrel::clipboard
