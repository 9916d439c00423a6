#pragma once
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::base {

class Base64Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Standard Base64 (A-Z a-z 0-9 + /) with "=" padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// Decodes canonical standard Base64 only: the length a multiple of 4, padding present where
// needed and only at the end, no white space, and unused bits of the last symbol zero. Throws
// Base64Error naming the offending offset; the input itself is never echoed.
std::vector<std::uint8_t> base64_decode(std::string_view text);

}  // namespace nimbrel::base
