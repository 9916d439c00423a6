#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

// Translating the text blocks found in a picture: all blocks of one picture in one request, the
// reply a JSON array of the translations in the same order, asked once more when the model
// answers in another form.
namespace nimbrel::translate {

inline constexpr std::size_t kMaxImageBlocks = 200;
inline constexpr std::size_t kMaxImageTextBytes = 32768;
inline constexpr int kImageBlockAttempts = 2;

// The system prompt with the English names of the two languages.
std::string image_blocks_system_prompt(std::string_view first_name, std::string_view second_name);

// The limits, checked before anything is sent: fails with the rejection text.
base::Result<void> check_image_blocks(const std::vector<std::string>& texts);

// The translations of a model reply: the array from its first "[" to its last "]", with as many
// strings as expected; else the reason it is unusable.
base::Result<std::vector<std::string>> parse_block_reply(std::string_view reply, std::size_t expected);

// Sends the system prompt and the block list; the translation text or the error text.
using BlockSender = std::function<base::Result<std::string>(const std::string& system, const std::string& text)>;

// At most two requests; the translations, or the rejection text.
base::Result<std::vector<std::string>> translate_blocks(const std::vector<std::string>& texts,
                                                        const std::string& system_prompt, const BlockSender& send);

}  // namespace nimbrel::translate
