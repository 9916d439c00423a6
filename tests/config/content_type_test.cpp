#include "config/content_type.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nimbrel::config {
namespace {

std::string type_of(std::string_view path, std::string head) {
    return content_type_for(path, std::span(reinterpret_cast<const std::uint8_t*>(head.data()), head.size()));
}

TEST(ContentType, TakesTheSignatureBeforeTheExtension) {
    struct Case {
        const char* path;
        std::string head;
        const char* type;
    };
    const Case cases[] = {
        {"/guide/a.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10), "image/png"},
        {"/x/shot.bin", std::string("\x89PNG\r\n\x1a\n", 8), "image/png"},  // bytes win over the name
        {"/x/photo.png", "\xff\xd8\xff\xe0", "image/jpeg"},
        {"/x/a.gif", "GIF89a..", "image/gif"},
        {"/x/a", std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "image/webp"},
        {"/rec/a.mp4", std::string("\0\0\0\x20" "ftypisom", 12), "video/mp4"},
        {"/rec/a.mov", std::string("\0\0\0\x14" "ftypqt  ", 12), "video/quicktime"},
        {"/rec/a", "\x1a\x45\xdf\xa3", "video/webm"},
        {"/index.html", "<!doctype html>", "text/html"},
        {"/a/b.JS", "x", "text/javascript"},
        {"/a.css", "", "text/css"},
        {"/locales/en-US.json", "{", "application/json"},
        {"/logo.svg", "<svg", "image/svg+xml"},
        {"/a/noext", "hello", "application/octet-stream"},
        {"/a.d/noext", "hello", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(type_of(c.path, c.head), c.type) << c.path;
}

}  // namespace
}  // namespace nimbrel::config
