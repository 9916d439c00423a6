#include "platform/clipboard_formats.hpp"

#include <algorithm>

namespace nimbrel::platform {

bool is_skipped_clipboard_format(std::string_view name) {
    if (std::find(kProtocolTargets.begin(), kProtocolTargets.end(), name) != kProtocolTargets.end()) return true;
    for (auto id : kSkippedClipboardFormats) {
        if (name == standard_format_name(id)) return true;
    }
    return false;
}

std::string standard_format_name(std::uint32_t id) { return "CF_" + std::to_string(id); }

bool is_content_format(std::string_view name) {
    static constexpr std::string_view kContent[] = {
        "UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TEXT", "COMPOUND_TEXT", "text/plain", "text/html",
        "text/uri-list", "x-special/gnome-copied-files",
        // The other clipboard's names: Unicode text, text, OEM text, file drop, the bitmaps.
        "CF_13", "CF_1", "CF_7", "CF_15", "CF_8", "CF_17", "HTML Format", "PNG"};
    if (name.starts_with("image/")) return true;
    return std::find(std::begin(kContent), std::end(kContent), name) != std::end(kContent);
}

std::vector<bool> formats_within_budget(const std::vector<std::uint64_t>& sizes,
                                        const std::vector<std::string_view>& names, std::uint64_t budget) {
    std::vector<bool> admitted(sizes.size(), false);
    std::uint64_t used = 0;
    for (bool content : {true, false}) {
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            if (is_content_format(names[i]) != content) continue;
            if (sizes[i] <= budget - used) {
                admitted[i] = true;
                used += sizes[i];
            }
        }
    }
    return admitted;
}

}  // namespace nimbrel::platform
