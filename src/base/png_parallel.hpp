#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace nimbrel::base {

// PNG of 8-bit RGBA pixels for large pictures, encoded on several threads: the rows are cut into
// strips of about 1 MiB, each strip is filtered (a filter chosen per row by the smallest sum of
// absolute values, or no filter) and deflated at the fastest level on its own thread, and the
// strips are joined into one zlib stream. The strip size does not depend on the number of threads,
// so the same pixels always give the same bytes. No value when the buffer is too short or zlib
// fails. drop_alpha writes an RGB picture (the alpha bytes are skipped).
std::optional<std::vector<std::uint8_t>> encode_rgba_png_parallel(std::uint32_t width, std::uint32_t height,
                                                                  std::span<const std::uint8_t> rgba,
                                                                  bool adaptive_filter, bool drop_alpha = false);

}  // namespace nimbrel::base
