#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace nimbrel::base {

// The bytes as lower-case hexadecimal, two characters each.
std::string lower_hex(std::span<const std::uint8_t> bytes);

// Lower-case hexadecimal SHA-256 (64 characters) of the bytes.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view text);
// SHA-256 of the prefix followed by the payload, without copying them together.
std::string sha256_hex(std::string_view prefix, std::span<const std::uint8_t> payload);

}  // namespace nimbrel::base
