#include "capture/frame_tiles.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace nimbrel::capture {
namespace {

constexpr std::uint64_t kSeed = 0x9E3779B97F4A7C15ULL;
constexpr std::uint64_t kRgbPair = 0x00FFFFFF00FFFFFFULL;

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    h = (h ^ v) * 0x9E3779B97F4A7C15ULL;
    return (h << 29) | (h >> 35);
}

// Textured tiles never hash to 0, which marks a flat one.
std::uint64_t finish(std::uint64_t h, bool flat) {
    if (flat) return 0;
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ULL;
    h ^= h >> 32;
    return h == 0 ? 1 : h;
}

std::uint32_t rgb_at(const std::uint8_t* px) {
    std::uint32_t v = 0;
    std::memcpy(&v, px, 4);
    return v & 0x00FFFFFFu;
}

// Two pixels at a time: the tiles of a full-screen frame are hashed in a millisecond or two.
std::uint64_t hash_tile(const std::uint8_t* row, std::uint32_t x0, std::uint32_t x1) {
    std::uint64_t first = rgb_at(row + std::size_t{x0} * 4);
    std::uint64_t first_pair = first | (first << 32);
    std::uint64_t h = kSeed;
    bool flat = true;
    std::uint32_t x = x0;
    for (; x + 2 <= x1; x += 2) {
        std::uint64_t v = 0;
        std::memcpy(&v, row + std::size_t{x} * 4, 8);
        v &= kRgbPair;
        flat = flat && v == first_pair;
        h = mix(h, v);
    }
    if (x < x1) {
        std::uint64_t v = rgb_at(row + std::size_t{x} * 4);
        flat = flat && v == first;
        h = mix(h, v);
    }
    return finish(h, flat);
}

std::uint64_t hash_masked_tile(const std::uint8_t* row, std::uint32_t x0, std::uint32_t x1,
                               const std::vector<std::uint8_t>& mask) {
    std::uint64_t h = kSeed;
    bool flat = true;
    bool any = false;
    std::uint32_t first = 0;
    for (std::uint32_t x = x0; x < x1 && x < mask.size(); ++x) {
        if (mask[x] == 0) continue;
        std::uint32_t v = rgb_at(row + std::size_t{x} * 4);
        if (!any) first = v;
        any = true;
        flat = flat && v == first;
        h = mix(h, v);
    }
    return finish(h, flat || !any);
}

}  // namespace

std::span<const FrameTiles::Entry> FrameTiles::rows_with(std::uint32_t column, std::uint64_t h) const {
    if (column >= columns) return {};
    auto first = sorted.begin() + column_start[column];
    auto last = sorted.begin() + column_start[column + 1];
    auto range = std::equal_range(first, last, Entry{h, 0},
                                  [](const Entry& a, const Entry& b) { return a.hash < b.hash; });
    return {range.first, range.second};
}

FrameTiles make_frame_tiles(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                            const std::vector<std::uint8_t>* mask) {
    FrameTiles t;
    std::size_t row_bytes = std::size_t{width} * 4;
    if (width == 0 || height == 0 || rgba.size() < row_bytes * height) return t;
    t.width = width;
    t.height = height;
    t.masked = mask != nullptr;
    t.columns = std::max<std::uint32_t>(1, (width + kTileWidth - 1) / kTileWidth);
    t.edges.resize(t.columns + 1);
    for (std::uint32_t c = 0; c <= t.columns; ++c) {
        t.edges[c] = static_cast<std::uint32_t>(std::uint64_t{c} * width / t.columns);
    }
    t.pixels.resize(t.columns);
    for (std::uint32_t c = 0; c < t.columns; ++c) {
        std::uint32_t n = t.edges[c + 1] - t.edges[c];
        if (mask != nullptr) {
            n = 0;
            for (std::uint32_t x = t.edges[c]; x < t.edges[c + 1] && x < mask->size(); ++x) n += (*mask)[x] != 0;
        }
        t.pixels[c] = n;
    }

    t.hash.resize(std::size_t{height} * t.columns);
    std::vector<std::uint32_t> textured(t.columns, 0);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = rgba.data() + row_bytes * y;
        std::uint64_t* out = &t.hash[std::size_t{y} * t.columns];
        for (std::uint32_t c = 0; c < t.columns; ++c) {
            if (t.pixels[c] == 0) continue;
            out[c] = mask != nullptr ? hash_masked_tile(row, t.edges[c], t.edges[c + 1], *mask)
                                     : hash_tile(row, t.edges[c], t.edges[c + 1]);
            textured[c] += out[c] != 0;
        }
    }

    t.column_start.resize(t.columns + 1);
    std::uint32_t total = 0;
    for (std::uint32_t c = 0; c < t.columns; ++c) {
        t.column_start[c] = total;
        total += textured[c];
    }
    t.column_start[t.columns] = total;
    t.sorted.resize(total);
    std::vector<std::uint32_t> fill(t.column_start.begin(), t.column_start.end() - 1);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint64_t* in = &t.hash[std::size_t{y} * t.columns];
        for (std::uint32_t c = 0; c < t.columns; ++c) {
            if (in[c] != 0) t.sorted[fill[c]++] = {in[c], y};
        }
    }
    t.repeats.assign(t.hash.size(), 0);
    t.spans.assign(t.hash.size(), 0);
    for (std::uint32_t c = 0; c < t.columns; ++c) {
        auto first = t.sorted.begin() + t.column_start[c];
        auto last = t.sorted.begin() + t.column_start[c + 1];
        std::sort(first, last, [](const FrameTiles::Entry& a, const FrameTiles::Entry& b) {
            return a.hash != b.hash ? a.hash < b.hash : a.row < b.row;
        });
        for (auto run = first; run != last;) {
            auto end = run;
            while (end != last && end->hash == run->hash) ++end;
            constexpr std::uint32_t kMax = std::numeric_limits<std::uint16_t>::max();
            auto n = static_cast<std::uint16_t>(std::min<std::ptrdiff_t>(end - run, kMax));
            // Rows are sorted within a hash: the first and the last entry bound them.
            auto span = static_cast<std::uint16_t>(std::min((end - 1)->row - run->row, kMax));
            for (auto e = run; e != end; ++e) {
                t.repeats[std::size_t{e->row} * t.columns + c] = n;
                t.spans[std::size_t{e->row} * t.columns + c] = span;
            }
            run = end;
        }
    }
    return t;
}

}  // namespace nimbrel::capture
