#include "clipboard/clipboard_formats.hpp"

#include <algorithm>

namespace nimbrel::clipboard {

bool is_skipped_clipboard_format(std::string_view name) {
    if (std::find(kProtocolTargets.begin(), kProtocolTargets.end(), name) != kProtocolTargets.end()) return true;
    for (auto id : kSkippedClipboardFormats) {
        if (name == standard_format_name(id)) return true;
    }
    return false;
}

std::string standard_format_name(std::uint32_t id) { return "CF_" + std::to_string(id); }

}  // namespace nimbrel::clipboard
