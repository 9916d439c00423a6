// Feeds arbitrary bytes to the log sink's line maker: any caller may log text a server or a page
// chose, and the file must still hold one dated line per record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/logging/log_format.hpp"
#include "base/sanitize.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nimbrel::app;
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    const std::string text = log_message_text(message);
    // Valid UTF-8 without a control character: no second line, no terminal sequence.
    if (!nimbrel::base::is_valid_utf8(text)) __builtin_trap();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) __builtin_trap();
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) __builtin_trap();
    }
    if (text.size() > kLogMessageLimit + 64) __builtin_trap();
    // A small limit cuts between characters and escapes only.
    bool complete = true, whole_fits = false;
    const std::size_t limit = size == 0 ? 0 : data[0] % 32;
    const std::string cut = nimbrel::base::escape_control_characters(message, limit, complete);
    const std::string whole = nimbrel::base::escape_control_characters(message, SIZE_MAX, whole_fits);
    if (!whole_fits || cut.size() > limit || !nimbrel::base::is_valid_utf8(cut)) __builtin_trap();
    if (whole.compare(0, cut.size(), cut) != 0 || complete != (cut == whole)) __builtin_trap();
    return 0;
}
