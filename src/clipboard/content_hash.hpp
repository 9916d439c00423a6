#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/sha256.hpp"
#include "clipboard/clip_records.hpp"

namespace nimbrel::clipboard {

// The hash by which a later identical capture finds a clip: SHA-256 of a type word and a colon
// ("text:", "html:", "image:", "filepath:") followed by the payload (the HTML text for an HTML
// clip, the PNG bytes for an image). The representations are not hashed.
std::string content_hash(const ClipContent& content);

// The capture rule applied to a text: what an edited text is stored with.
std::string text_content_hash(std::string_view text);

}  // namespace nimbrel::clipboard
