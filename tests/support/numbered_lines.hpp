#pragma once
// A page of text as a terminal shows it, for stitching: dark 3 x 2 blocks on white in 19-row
// lines, every line the same "words" and, in its first columns, a pattern of its own like a line
// number. Scrolled by whole lines, most of such a page looks the same as before.
#include <cstdint>
#include <optional>
#include <vector>

namespace nimbrel::testing {

struct NumberedLines {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t number_end = 40;   // the line's own pattern: columns [8, number_end)
    std::uint32_t text_end = 120;    // the shared words: columns [number_end, text_end)
    std::optional<std::uint32_t> gap;  // a column left blank on every line
};

inline constexpr std::uint32_t kNumberedLinePitch = 19;

// RGBA rows, top row first.
inline std::vector<std::uint8_t> numbered_lines(const NumberedLines& p) {
    std::vector<std::uint8_t> px(std::size_t{p.width} * p.height * 4, 255);
    auto ink = [](std::uint64_t seed, std::uint32_t x, std::uint32_t y) {
        std::uint64_t v = seed ^ (std::uint64_t{x / 3} * 0x9E3779B97F4A7C15ULL) ^ (std::uint64_t{y / 2} * 0xC2B2AE3D27D4EB4FULL);
        v ^= v >> 29;
        v *= 0xBF58476D1CE4E5B9ULL;
        v ^= v >> 32;
        return (v & 3) == 0;
    };
    for (std::uint32_t y = 0; y < p.height; ++y) {
        std::uint32_t line = y / kNumberedLinePitch, in_line = y % kNumberedLinePitch;
        if (in_line < 3 || in_line > 15) continue;  // the spacing between lines
        for (std::uint32_t x = 8; x < p.text_end && x < p.width; ++x) {
            if (p.gap && x == *p.gap) continue;
            if (!(x < p.number_end ? ink(line * 7919ULL + 1, x, in_line) : ink(42, x, in_line))) continue;
            auto* q = &px[(std::size_t{y} * p.width + x) * 4];
            q[0] = q[1] = q[2] = 30;
        }
    }
    return px;
}

}  // namespace nimbrel::testing
