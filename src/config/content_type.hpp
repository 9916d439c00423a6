#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace nimbrel::config {

// The content type of a served file: from its first bytes where they carry a known signature
// (images, video, audio, PDF), otherwise from the extension of its path, otherwise
// "application/octet-stream".
std::string content_type_for(std::string_view path, std::span<const std::uint8_t> head);

}  // namespace nimbrel::config
