#include "config/content_type.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

namespace nimbrel::config {
namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view magic, std::size_t at = 0) {
    if (bytes.size() < at + magic.size()) return false;
    return std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
}

std::string_view by_signature(std::span<const std::uint8_t> b) {
    using namespace std::string_view_literals;
    if (starts_with(b, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
    if (starts_with(b, "\xff\xd8\xff"sv)) return "image/jpeg";
    if (starts_with(b, "GIF87a"sv) || starts_with(b, "GIF89a"sv)) return "image/gif";
    if (starts_with(b, "RIFF"sv) && starts_with(b, "WEBP"sv, 8)) return "image/webp";
    if (starts_with(b, "RIFF"sv) && starts_with(b, "WAVE"sv, 8)) return "audio/wav";
    if (starts_with(b, "%PDF-"sv)) return "application/pdf";
    if (starts_with(b, "\x1a\x45\xdf\xa3"sv)) return "video/webm";
    if (starts_with(b, "OggS"sv)) return "audio/ogg";
    if (starts_with(b, "ID3"sv)) return "audio/mpeg";
    if (starts_with(b, "ftyp"sv, 4)) {
        if (starts_with(b, "qt  "sv, 8)) return "video/quicktime";
        if (starts_with(b, "M4A "sv, 8)) return "audio/mp4";
        return "video/mp4";
    }
    if (starts_with(b, "\0\0\1\0"sv)) return "image/x-icon";
    return {};
}

struct Extension {
    std::string_view ext;
    std::string_view type;
};

constexpr std::array<Extension, 23> kExtensions{{
    {".html", "text/html"},       {".htm", "text/html"},         {".js", "text/javascript"},
    {".mjs", "text/javascript"},  {".css", "text/css"},          {".json", "application/json"},
    {".svg", "image/svg+xml"},    {".png", "image/png"},         {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},      {".gif", "image/gif"},         {".webp", "image/webp"},
    {".bmp", "image/bmp"},        {".ico", "image/x-icon"},      {".mp4", "video/mp4"},
    {".m4v", "video/mp4"},        {".webm", "video/webm"},       {".mov", "video/quicktime"},
    {".mkv", "video/x-matroska"}, {".mp3", "audio/mpeg"},        {".wav", "audio/wav"},
    {".txt", "text/plain"},       {".wasm", "application/wasm"},
}};

}  // namespace

std::string content_type_for(std::string_view path, std::span<const std::uint8_t> head) {
    if (auto t = by_signature(head); !t.empty()) return std::string(t);
    const auto slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot != std::string_view::npos) {
        std::string ext(name.substr(dot));
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        for (const auto& e : kExtensions) {
            if (e.ext == ext) return std::string(e.type);
        }
    }
    return "application/octet-stream";
}

}  // namespace nimbrel::config
