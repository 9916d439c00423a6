#include "sync/pulled_item_checks.hpp"

#include <fmt/format.h>

#include "clipboard/clipboard_reader.hpp"

namespace nimbrel::sync {

bool is_clip_uuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

base::Result<void> check_writable_before_decryption(const SyncClipItem& item) {
    if (!is_clip_uuid(item.uuid)) return base::failure("its uuid is not a UUID");
    return {};
}

base::Result<void> check_writable_after_decryption(const SyncClipItem& item) {
    if (item.text_content && item.text_content->size() > clipboard::kMaxTextBytes) {
        return base::failure(fmt::format("its text of {} bytes is above the {}-byte limit", item.text_content->size(),
                                         clipboard::kMaxTextBytes));
    }
    return {};
}

}  // namespace nimbrel::sync
