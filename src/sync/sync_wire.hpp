#pragma once
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "clipboard/clip_sync_rows.hpp"
#include "sync/sync_crypto.hpp"

namespace nimbrel::sync {

// One clip as it travels in either direction.
struct SyncClipItem {
    std::string uuid;
    std::string content_type;
    std::optional<std::string> text_content;
    std::string content_hash;
    std::optional<std::string> source_app;
    std::optional<std::string> image_ref;
    std::string created_at;
    std::string updated_at;
    std::string last_used_at;
    std::int64_t use_count = 0;
    bool is_pinned = false;
    bool is_deleted = false;
    std::string device_id;
    bool encrypted = false;
};

struct MergedMeta {
    std::string uuid;
    bool is_pinned = false;
    std::int64_t use_count = 0;
    std::string last_used_at;
    bool is_deleted = false;
    std::string updated_at;
};

struct SyncResponse {
    std::int32_t status = 0;
    std::string new_sync_cursor;
    std::vector<SyncClipItem> server_changes;
    std::vector<MergedMeta> merged_clips;
};

struct DeviceRegisterResponse {
    std::int32_t status = 0;
    std::string device_id;
};

// One clips-table row as the round reads it.
using LocalSyncRow = clipboard::ClipSyncRow;

nlohmann::ordered_json item_to_json(const SyncClipItem& item);
std::string device_register_body(const std::string& device_id, const std::string& device_name);
std::string sync_request_body(const std::string& device_id, const std::optional<std::string>& last_sync_cursor,
                              const std::vector<SyncClipItem>& changes, std::int64_t max_clips);

// Strict readers: keys in any order, unknown keys skipped, a wrong type, a missing required key
// or an integer beyond its width makes the whole reply unreadable (the reader's description).
base::Result<SyncResponse> read_sync_response(const std::string& body);
base::Result<DeviceRegisterResponse> read_device_register_response(const std::string& body);
base::Result<SyncClipItem> read_sync_clip_item(const nlohmann::json& value);

// A local row as a pushed item: text and source application encrypted, the text's hash keyed.
// Nothing without keys (nothing is ever pushed in clear) or when an encryption fails (logged).
std::optional<SyncClipItem> build_push_item(const LocalSyncRow& row, const std::string& device_id,
                                            const SyncKeys* keys);

}  // namespace nimbrel::sync
