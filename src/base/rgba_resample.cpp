#include "base/rgba_resample.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace nimbrel::base {
namespace {

// Where one output pixel reads on one axis: the source pixels first..last, with weight
// (1 - |x0 + k * step|) * norm for the k-th of them; the taps that fall beyond the edges repeat
// the edge pixel and add their weight to it (before and after).
// Above this many taps on one axis its weights are worked out as they are used.
constexpr std::size_t kMaxTableTaps = std::size_t{1} << 22;

struct Footprint {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    double x0 = 0;
    double norm = 0;
    double before = 0;
    double after = 0;
    std::size_t offset = 0;  // of its weights in Axis::weights
};

// Byte values as floats: a lookup is cheaper than a conversion in the inner loops.
constexpr auto kByte = [] {
    std::array<float, 256> table{};
    for (int i = 0; i < 256; ++i) table[static_cast<std::size_t>(i)] = static_cast<float>(i);
    return table;
}();

struct Axis {
    double step = 1;
    std::vector<Footprint> out;
    // Every footprint's weights one after the other, worked out once for the rows that all use
    // them; left empty for an axis so long that they would take more memory than they save time.
    std::vector<float> weights;

    double weight(const Footprint& f, std::uint32_t k) const {
        return std::max(0.0, 1 - std::abs(f.x0 + k * step)) * f.norm;
    }
};

// Output pixel o is centred on source position (o + 0.5) x scale; the triangle spans the shrink
// factor on either side (one pixel when the axis grows) and takes the pixels whose centres lie
// strictly inside it.
Axis make_axis(std::uint32_t in, std::uint32_t out) {
    const double scale = static_cast<double>(in) / out;
    const double radius = std::max(scale, 1.0);
    Axis axis;
    axis.step = 1 / radius;
    axis.out.resize(out);
    std::size_t taps = 0;
    const auto tri = [&](std::int64_t i, double centre) {
        return std::max(0.0, 1 - std::abs((static_cast<double>(i) + 0.5 - centre) / radius));
    };
    for (std::uint32_t o = 0; o < out; ++o) {
        Footprint& f = axis.out[o];
        const double centre = (o + 0.5) * scale;
        const auto lo = static_cast<std::int64_t>(std::floor(centre - radius - 0.5)) + 1;
        const auto hi = static_cast<std::int64_t>(std::ceil(centre + radius - 0.5)) - 1;
        f.first = static_cast<std::uint32_t>(std::clamp<std::int64_t>(lo, 0, in - 1));
        f.last = static_cast<std::uint32_t>(std::clamp<std::int64_t>(hi, 0, in - 1));
        f.x0 = (f.first + 0.5 - centre) / radius;
        double sum = 0;
        for (std::int64_t i = lo; i <= hi; ++i) {
            const double w = tri(i, centre);
            if (i < 0) f.before += w;
            if (i >= static_cast<std::int64_t>(in)) f.after += w;
            sum += w;
        }
        // The pixel nearest the centre is at most half a pixel away, so the sum is never 0.
        f.norm = 1 / sum;
        f.before *= f.norm;
        f.after *= f.norm;
        f.offset = taps;
        taps += f.last - f.first + 1;
    }
    if (taps <= kMaxTableTaps) {
        axis.weights.reserve(taps);
        for (const Footprint& f : axis.out) {
            for (std::uint32_t k = 0; k <= f.last - f.first; ++k) axis.weights.push_back(static_cast<float>(axis.weight(f, k)));
        }
    }
    return axis;
}

// One source row filtered across: per output column the alpha-weighted colour sums and the alpha.
void filter_row(const Axis& across, const std::uint8_t* row, float* sums) {
    for (const Footprint& f : across.out) {
        float r = 0, g = 0, b = 0, a = 0;
        const auto add = [&](const std::uint8_t* px, float w) {
            const float wa = w * kByte[px[3]];
            r += wa * kByte[px[0]];
            g += wa * kByte[px[1]];
            b += wa * kByte[px[2]];
            a += wa;
        };
        const std::uint8_t* px = row + static_cast<std::size_t>(f.first) * 4;
        const std::uint32_t n = f.last - f.first + 1;
        if (across.weights.empty()) {
            for (std::uint32_t k = 0; k < n; ++k, px += 4) add(px, static_cast<float>(across.weight(f, k)));
        } else {
            const float* w = &across.weights[f.offset];
            for (std::uint32_t k = 0; k < n; ++k, px += 4) add(px, w[k]);
        }
        add(row + static_cast<std::size_t>(f.first) * 4, static_cast<float>(f.before));
        add(row + static_cast<std::size_t>(f.last) * 4, static_cast<float>(f.after));
        sums[0] = r;
        sums[1] = g;
        sums[2] = b;
        sums[3] = a;
        sums += 4;
    }
}

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f) + 0.5f); }

}  // namespace

std::optional<RgbaImage> resample_rgba_triangle(const RgbaImage& source, std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0 || source.width == 0 || source.height == 0) return std::nullopt;
    if (source.pixels.size() / 4 / source.width < source.height) return std::nullopt;

    const Axis across = make_axis(source.width, width);
    const Axis down = make_axis(source.height, height);
    const std::size_t row_floats = static_cast<std::size_t>(width) * 4;

    // The rows filtered across that the output rows still need: a window that only moves down.
    std::size_t window = 1;
    for (const Footprint& f : down.out) window = std::max<std::size_t>(window, f.last - f.first + 1);
    std::vector<float> rows(window * row_floats);
    std::size_t next_row = 0;
    const auto filtered = [&](std::uint32_t i) { return &rows[(i % window) * row_floats]; };

    RgbaImage out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    std::vector<float> sums(row_floats);
    const std::size_t source_stride = static_cast<std::size_t>(source.width) * 4;
    for (std::uint32_t y = 0; y < height; ++y) {
        const Footprint& f = down.out[y];
        for (; next_row <= f.last; ++next_row) {
            filter_row(across, source.pixels.data() + next_row * source_stride, filtered(static_cast<std::uint32_t>(next_row)));
        }
        std::fill(sums.begin(), sums.end(), 0.0f);
        const auto add = [&](const float* row, double weight) {
            const auto w = static_cast<float>(weight);
            for (std::size_t k = 0; k < row_floats; ++k) sums[k] += w * row[k];
        };
        for (std::uint32_t k = 0; k <= f.last - f.first; ++k) add(filtered(f.first + k), down.weight(f, k));
        if (f.before > 0) add(filtered(f.first), f.before);
        if (f.after > 0) add(filtered(f.last), f.after);
        std::uint8_t* px = out.pixels.data() + static_cast<std::size_t>(y) * row_floats;
        for (std::size_t x = 0; x < row_floats; x += 4, px += 4) {
            const float a = sums[x + 3];
            if (a > 0) {
                px[0] = to_byte(sums[x] / a);
                px[1] = to_byte(sums[x + 1] / a);
                px[2] = to_byte(sums[x + 2] / a);
            }
            px[3] = to_byte(a);
        }
    }
    return out;
}

}  // namespace nimbrel::base
