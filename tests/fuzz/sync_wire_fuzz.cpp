// Feeds arbitrary bytes to the readers of the sync service's replies and to the envelope
// decryption: the service holds the account's data and chooses every byte of a reply.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "clipboard/clipboard_reader.hpp"
#include "sync/pulled_item_checks.hpp"
#include "sync/sync_crypto.hpp"
#include "sync/sync_wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nimbrel::sync;
    const std::string text(reinterpret_cast<const char*>(data), size);
    static const SyncKeys keys = [] {
        SyncKeys k;
        k.enc_key.fill(0x42);
        k.hmac_key.fill(0x24);
        k.pelta_id = "fuzz";
        return k;
    }();

    if (auto reply = read_sync_response(text)) {
        for (auto& item : reply->server_changes) {
            const bool uuid_ok = check_writable_before_decryption(item).has_value();
            if (uuid_ok != is_clip_uuid(item.uuid)) __builtin_trap();
            if (uuid_ok && item.uuid.size() != 36) __builtin_trap();
            if (item.text_content) {
                if (auto plain = decrypt_text(keys, *item.text_content)) item.text_content = std::move(*plain);
            }
            if (check_writable_after_decryption(item) && item.text_content &&
                item.text_content->size() > nimbrel::clipboard::kMaxTextBytes) {
                __builtin_trap();
            }
        }
    } else if (reply.error().empty()) {
        __builtin_trap();
    }
    auto registered = read_device_register_response(text);
    if (!registered && registered.error().empty()) __builtin_trap();

    // Only an envelope sealed with these keys opens, and nobody sealed one.
    auto opened = decrypt_text(keys, text);
    if (opened) __builtin_trap();
    if (opened.error().empty()) __builtin_trap();
    return 0;
}
