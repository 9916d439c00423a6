#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "clipboard/clip_records.hpp"

namespace nimbrel::clipboard {

// The bytes as lower-case hexadecimal, two characters each.
std::string lower_hex(std::span<const std::uint8_t> bytes);

// Lower-case hexadecimal SHA-256 (64 characters) of the bytes.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view text);
// SHA-256 of the prefix followed by the payload, without copying them together.
std::string sha256_hex(std::string_view prefix, std::span<const std::uint8_t> payload);

// The hash by which a later identical capture finds a clip: SHA-256 of a type word and a colon
// ("text:", "html:", "image:", "filepath:") followed by the payload (the HTML text for an HTML
// clip, the PNG bytes for an image). The representations are not hashed.
std::string content_hash(const ClipContent& content);

// The capture rule applied to a text: what an edited text is stored with.
std::string text_content_hash(std::string_view text);

}  // namespace nimbrel::clipboard
