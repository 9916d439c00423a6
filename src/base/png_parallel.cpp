#include "base/png_parallel.hpp"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

namespace nimbrel::base {
namespace {

constexpr std::size_t kStripBytes = 1 << 20;
constexpr std::size_t kBytesPerPixel = 4;

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void put_chunk(std::vector<std::uint8_t>& out, const char type[4], const std::uint8_t* data, std::size_t size) {
    put_be32(out, static_cast<std::uint32_t>(size));
    std::size_t at = out.size();
    out.insert(out.end(), type, type + 4);
    if (size > 0) out.insert(out.end(), data, data + size);
    uLong crc = crc32_z(0, out.data() + at, 4 + size);
    put_be32(out, static_cast<std::uint32_t>(crc));
}

std::uint8_t paeth(int a, int b, int c) {
    int p = a + b - c;
    int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    if (pb <= pc) return static_cast<std::uint8_t>(b);
    return static_cast<std::uint8_t>(c);
}

// Writes filter type f of the row into out (without the type byte); returns the row's cost: the
// sum of the filtered bytes read as signed values.
std::uint64_t apply_filter(int f, const std::uint8_t* row, const std::uint8_t* prev, std::size_t n, std::uint8_t* out,
                           std::size_t bpp) {
    std::uint64_t cost = 0;
    auto account = [&](std::size_t i, std::uint8_t v) {
        out[i] = v;
        cost += static_cast<std::uint64_t>(std::abs(static_cast<int>(static_cast<std::int8_t>(v))));
    };
    for (std::size_t i = 0; i < n; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0;
        const int b = prev != nullptr ? prev[i] : 0;
        const int c = (prev != nullptr && i >= bpp) ? prev[i - bpp] : 0;
        std::uint8_t v = row[i];
        switch (f) {
            case 1: v = static_cast<std::uint8_t>(v - a); break;
            case 2: v = static_cast<std::uint8_t>(v - b); break;
            case 3: v = static_cast<std::uint8_t>(v - ((a + b) >> 1)); break;
            case 4: v = static_cast<std::uint8_t>(v - paeth(a, b, c)); break;
            default: break;
        }
        account(i, v);
    }
    return cost;
}

struct Strip {
    std::uint32_t first_row = 0;
    std::uint32_t rows = 0;
    std::vector<std::uint8_t> deflated;
    uLong adler = 1;
    std::size_t filtered_size = 0;
    bool ok = false;
};

// One row of RGBA pixels without the alpha bytes.
void drop_alpha_row(const std::uint8_t* rgba, std::uint32_t width, std::uint8_t* rgb) {
    for (std::uint32_t x = 0; x < width; ++x, rgba += 4, rgb += 3) {
        rgb[0] = rgba[0];
        rgb[1] = rgba[1];
        rgb[2] = rgba[2];
    }
}

void encode_strip(Strip& s, std::uint32_t width, std::span<const std::uint8_t> rgba, bool adaptive, bool last,
                  std::size_t bpp) {
    const std::size_t in_row_bytes = static_cast<std::size_t>(width) * kBytesPerPixel;
    const std::size_t row_bytes = static_cast<std::size_t>(width) * bpp;
    std::vector<std::uint8_t> filtered((row_bytes + 1) * s.rows);
    std::vector<std::uint8_t> trial(row_bytes);
    // Without alpha, the rows are converted one at a time (the previous one kept for the filters).
    std::vector<std::uint8_t> rgb_row, rgb_prev;
    if (bpp != kBytesPerPixel) {
        rgb_row.resize(row_bytes);
        rgb_prev.resize(row_bytes);
        if (s.first_row > 0) {
            drop_alpha_row(rgba.data() + static_cast<std::size_t>(s.first_row - 1) * in_row_bytes, width,
                           rgb_prev.data());
        }
    }
    for (std::uint32_t r = 0; r < s.rows; ++r) {
        const std::uint32_t y = s.first_row + r;
        const std::uint8_t* row = rgba.data() + static_cast<std::size_t>(y) * in_row_bytes;
        const std::uint8_t* prev = y > 0 ? row - in_row_bytes : nullptr;
        if (bpp != kBytesPerPixel) {
            if (r > 0) std::swap(rgb_row, rgb_prev);
            drop_alpha_row(row, width, rgb_row.data());
            row = rgb_row.data();
            prev = y > 0 ? rgb_prev.data() : nullptr;
        }
        std::uint8_t* out = filtered.data() + static_cast<std::size_t>(r) * (row_bytes + 1);
        if (!adaptive) {
            out[0] = 0;
            std::memcpy(out + 1, row, row_bytes);
            continue;
        }
        std::uint64_t best = apply_filter(0, row, prev, row_bytes, out + 1, bpp);
        out[0] = 0;
        for (int f = 1; f <= 4; ++f) {
            std::uint64_t cost = apply_filter(f, row, prev, row_bytes, trial.data(), bpp);
            if (cost < best) {
                best = cost;
                out[0] = static_cast<std::uint8_t>(f);
                std::memcpy(out + 1, trial.data(), row_bytes);
            }
        }
    }
    s.filtered_size = filtered.size();
    s.adler = adler32_z(1, filtered.data(), filtered.size());

    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
    s.deflated.resize(deflateBound(&z, filtered.size()) + 16);
    z.next_in = filtered.data();
    z.avail_in = static_cast<uInt>(filtered.size());
    z.next_out = s.deflated.data();
    z.avail_out = static_cast<uInt>(s.deflated.size());
    // A strip that is not the last ends on a byte boundary without a final block, so that the
    // strips join into one stream.
    int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    const bool done = last ? rc == Z_STREAM_END : (rc == Z_OK && z.avail_in == 0);
    s.deflated.resize(s.deflated.size() - z.avail_out);
    deflateEnd(&z);
    s.ok = done;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> encode_rgba_png_parallel(std::uint32_t width, std::uint32_t height,
                                                                  std::span<const std::uint8_t> rgba,
                                                                  bool adaptive_filter, bool drop_alpha) {
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return std::nullopt;
    const std::size_t bpp = drop_alpha ? 3 : kBytesPerPixel;
    const std::uint64_t row_bytes = static_cast<std::uint64_t>(width) * bpp;
    if (row_bytes + 1 > kStripBytes * 1024) return std::nullopt;  // one row must fit zlib's 32-bit counts
    if (rgba.size() / (static_cast<std::uint64_t>(width) * kBytesPerPixel) < height) return std::nullopt;

    const std::uint32_t rows_per_strip = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, kStripBytes / row_bytes));
    std::vector<Strip> strips;
    for (std::uint32_t y = 0; y < height; y += rows_per_strip) {
        Strip s;
        s.first_row = y;
        s.rows = std::min(rows_per_strip, height - y);
        strips.push_back(std::move(s));
    }

    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < strips.size(); i = next++) {
            encode_strip(strips[i], width, rgba, adaptive_filter, i + 1 == strips.size(), bpp);
        }
    };
    const std::size_t threads = std::min<std::size_t>(strips.size(), std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();

    uLong adler = 1;
    std::size_t total = 64;
    for (const auto& s : strips) {
        if (!s.ok) return std::nullopt;
        adler = adler32_combine(adler, s.adler, static_cast<z_off_t>(s.filtered_size));
        total += s.deflated.size() + 12;
    }

    std::vector<std::uint8_t> out;
    out.reserve(total);
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.insert(out.end(), kSignature, kSignature + 8);
    std::vector<std::uint8_t> ihdr;
    put_be32(ihdr, width);
    put_be32(ihdr, height);
    // 8-bit RGBA (or RGB), deflate, adaptive filtering, no interlace.
    ihdr.insert(ihdr.end(), {8, static_cast<std::uint8_t>(drop_alpha ? 2 : 6), 0, 0, 0});
    put_chunk(out, "IHDR", ihdr.data(), ihdr.size());
    const std::uint8_t zlib_header[2] = {0x78, 0x01};  // deflate with a 32 KiB window, fastest level
    put_chunk(out, "IDAT", zlib_header, 2);
    for (const auto& s : strips) put_chunk(out, "IDAT", s.deflated.data(), s.deflated.size());
    std::vector<std::uint8_t> trailer;
    put_be32(trailer, static_cast<std::uint32_t>(adler));
    put_chunk(out, "IDAT", trailer.data(), trailer.size());
    put_chunk(out, "IEND", nullptr, 0);
    return out;
}

}  // namespace nimbrel::base
