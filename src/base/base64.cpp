#include "base/base64.hpp"

#include <glib.h>

#include <array>
#include <memory>

namespace nimbrel::base {
namespace {

constexpr std::array<std::int8_t, 256> make_table() {
    std::array<std::int8_t, 256> t{};
    for (auto& v : t) v = -1;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}
constexpr auto kTable = make_table();

[[noreturn]] void fail(const std::string& text) { throw Base64Error(text); }

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return {};
    std::unique_ptr<gchar, decltype(&g_free)> text(g_base64_encode(bytes.data(), bytes.size()), &g_free);
    return std::string(text.get());
}

std::vector<std::uint8_t> base64_decode(std::string_view text) {
    const std::size_t n = text.size();
    if (n % 4 != 0) fail("Invalid input length " + std::to_string(n) + ", not a multiple of 4");
    std::size_t padding = 0;
    if (n >= 1 && text[n - 1] == '=') padding = 1;
    if (n >= 2 && text[n - 2] == '=') padding = 2;
    const std::size_t symbols = n - padding;

    std::vector<std::uint8_t> out;
    out.reserve(n / 4 * 3);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        std::int8_t v = kTable[c];
        if (v < 0) {
            if (c == '=') fail("Invalid padding at offset " + std::to_string(i));
            fail("Invalid symbol " + std::to_string(c) + " at offset " + std::to_string(i));
        }
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    // The bits left over after the last whole byte must be zero in canonical form.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
        fail("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[symbols - 1])) + " at offset " +
             std::to_string(symbols - 1));
    }
    return out;
}

}  // namespace nimbrel::base
