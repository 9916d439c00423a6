#include "translate/image_blocks.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "framework/log.hpp"

namespace nimbrel::translate {
namespace {

constexpr const char* kImageBlocksTarget = "nimbrel_lib::translate::image";

std::size_t byte_sum(const std::vector<std::string>& texts) {
    std::size_t sum = 0;
    for (const auto& t : texts) sum += t.size();
    return sum;
}

}  // namespace

std::string image_blocks_system_prompt(std::string_view first_name, std::string_view second_name) {
    return fmt::format(
        "You are a translation engine for text extracted from a screenshot. The user message is a JSON array of "
        "strings; each element is one text block from the image, in reading order \u2014 neighbouring elements may "
        "provide context for ambiguous short labels.\n"
        "Translate every element into {0}. If an element is already in {0}, translate it into {1} instead. If an "
        "element is untranslatable (numbers, code, URLs, file paths, symbols, proper nouns that stay as-is), return it "
        "unchanged.\n"
        "Reply with ONLY a JSON array of strings \u2014 same length, same order as the input. No markdown fences, no "
        "commentary, no keys. Keep translations concise so they fit the original layout; never merge or split elements.",
        first_name, second_name);
}

base::Result<void> check_image_blocks(const std::vector<std::string>& texts) {
    if (texts.size() > kMaxImageBlocks) {
        return base::failure(fmt::format("Too many text blocks: {} (max {})", texts.size(), kMaxImageBlocks));
    }
    const auto bytes = byte_sum(texts);
    if (bytes > kMaxImageTextBytes) {
        return base::failure(fmt::format("Image text too long for translation: {} KiB (max {} KiB)", bytes / 1024,
                                         kMaxImageTextBytes / 1024));
    }
    return {};
}

base::Result<std::vector<std::string>> parse_block_reply(std::string_view reply, std::size_t expected) {
    const auto open = reply.find('[');
    if (open == std::string_view::npos) return base::failure("reply contains no JSON array");
    const auto close = reply.rfind(']');
    if (close == std::string_view::npos) return base::failure("reply contains no closing bracket");
    if (close < open) return base::failure("reply brackets are malformed");
    std::vector<std::string> out;
    try {
        const auto parsed = nlohmann::json::parse(reply.substr(open, close - open + 1));
        if (!parsed.is_array()) return base::failure("reply is not a string array: not an array");
        for (const auto& item : parsed) {
            if (!item.is_string()) return base::failure("reply is not a string array: element " + item.dump() + " is not a string");
            out.push_back(item.get<std::string>());
        }
    } catch (const nlohmann::json::exception& e) {
        return base::failure(std::string("reply is not a string array: ") + e.what());
    }
    if (out.size() != expected) return base::failure(fmt::format("reply has {} elements, expected {}", out.size(), expected));
    return out;
}

base::Result<std::vector<std::string>> translate_blocks(const std::vector<std::string>& texts,
                                                        const std::string& system_prompt, const BlockSender& send) {
    std::string encoded;
    try {
        encoded = nlohmann::json(texts).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& e) {
        return base::failure(std::string("Failed to encode blocks as JSON: ") + e.what());
    }
    std::string last_error;
    for (int attempt = 1; attempt <= kImageBlockAttempts; ++attempt) {
        auto sent = send(system_prompt, encoded);
        if (!sent) return base::failure(sent.error());
        auto parsed = parse_block_reply(*sent, texts.size());
        if (parsed) {
            framework::log::info(kImageBlocksTarget, fmt::format("[TranslateImage] {} blocks translated ({} bytes in, attempt {})", texts.size(),
                                           byte_sum(texts), attempt));
            return std::move(*parsed);
        }
        last_error = parsed.error();
        framework::log::warn(kImageBlocksTarget, fmt::format("[TranslateImage] attempt {}/{} unparsable: {}", attempt, kImageBlockAttempts, last_error));
    }
    return base::failure("Model reply could not be parsed: " + last_error);
}

}  // namespace nimbrel::translate
