#include "capture/recording/media_duration.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace nimbrel::capture {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

std::optional<double> parse_number(std::string_view s) {
    s = trim(s);
    if (s.empty()) return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

std::optional<double> parse_ffmpeg_duration(std::string_view text) {
    auto at = text.find("Duration: ");
    if (at == std::string_view::npos) return std::nullopt;
    auto rest = text.substr(at + 10);
    auto end = rest.find_first_of(",\n");
    auto value = trim(rest.substr(0, end));
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        auto colon = value.find(':', start);
        pieces.push_back(value.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (pieces.size() < 3) return std::nullopt;
    auto h = parse_number(pieces[0]);
    auto m = parse_number(pieces[1]);
    auto s = parse_number(pieces[2]);
    if (!h || !m || !s) return std::nullopt;
    return *h * 3600 + *m * 60 + *s;
}

MediaProbe probe_media_duration(platform::Processes& processes, const std::string& ffmpeg,
                                const std::filesystem::path& file) {
    auto run = processes.run(ffmpeg, {"-hide_banner", "-i", file.string()});
    if (!run) return {};
    return {true, parse_ffmpeg_duration(run->err)};
}

std::optional<double> wav_duration(const std::filesystem::path& wav) {
    std::ifstream in(wav, std::ios::binary);
    if (!in) return std::nullopt;
    std::array<unsigned char, 44> h{};
    in.read(reinterpret_cast<char*>(h.data()), static_cast<std::streamsize>(h.size()));
    if (in.gcount() != static_cast<std::streamsize>(h.size())) return std::nullopt;
    if (std::memcmp(h.data(), "RIFF", 4) != 0 || std::memcmp(h.data() + 8, "WAVE", 4) != 0) return std::nullopt;
    const auto rate = le32(h.data() + 24);
    const auto align = static_cast<std::uint32_t>(h[32]) | (static_cast<std::uint32_t>(h[33]) << 8);
    const auto data = le32(h.data() + 40);
    if (rate == 0 || align == 0) return std::nullopt;
    return static_cast<double>(data) / align / rate;
}

}  // namespace nimbrel::capture
