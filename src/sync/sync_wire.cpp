#include "sync/sync_wire.hpp"

#include "framework/command_context.hpp"
#include "framework/log.hpp"
#include "base/identity.hpp"
#include "config/wire_values.hpp"
#include "net/json_reply.hpp"
#include "sync/sync_manager.hpp"

namespace nimbrel::sync {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

ordered_json optional_text(const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); }

// Field readers over one object; the first failure wins and stops the rest.
class Fields {
public:
    explicit Fields(const json& object) : object_(object) {}

    template <class T>
    void required(const char* key, T& out) {
        if (failed_) return;
        auto it = object_.find(key);
        if (it == object_.end()) return fail(std::string("missing field `") + key + "`");
        take(*it, out);
    }
    void optional_text(const char* key, std::optional<std::string>& out) {
        if (failed_) return;
        auto it = object_.find(key);
        if (it == object_.end() || it->is_null()) {
            out = std::nullopt;
            return;
        }
        std::string v;
        take(*it, v);
        if (!failed_) out = std::move(v);
    }
    void optional_bool(const char* key, bool& out) {
        if (failed_) return;
        auto it = object_.find(key);
        if (it == object_.end()) return;
        take(*it, out);
    }
    // Nothing when every read succeeded; otherwise the first failure.
    base::Result<void> result() const {
        if (failed_) return base::failure(error_);
        return {};
    }
    void fail(std::string text) {
        if (failed_) return;
        failed_ = true;
        error_ = std::move(text);
    }

private:
    template <class T>
    void take(const json& value, T& out) {
        try {
            out = framework::json_take::convert<T>(value);
        } catch (const std::invalid_argument& e) {
            fail(e.what());
        }
    }

    const json& object_;
    std::string error_;
    bool failed_ = false;
};

base::Result<void> expect_object(const json& value, const char* record) {
    if (value.is_object()) return {};
    return base::failure(framework::json_take::describe(value) + ", expected struct " + record);
}

base::Result<MergedMeta> read_merged(const json& value) {
    if (auto object = expect_object(value, "MergedMeta"); !object) return base::failure(object.error());
    MergedMeta out;
    Fields f(value);
    f.required("uuid", out.uuid);
    f.required("is_pinned", out.is_pinned);
    f.required("use_count", out.use_count);
    f.required("last_used_at", out.last_used_at);
    f.required("is_deleted", out.is_deleted);
    f.required("updated_at", out.updated_at);
    if (auto read = f.result(); !read) return base::failure(read.error());
    return out;
}

template <class T, class Reader>
base::Result<void> read_array(const json& object, const char* key, std::vector<T>& out, Reader reader) {
    auto it = object.find(key);
    if (it == object.end()) return base::failure(std::string("missing field `") + key + "`");
    if (!it->is_array()) return base::failure(framework::json_take::describe(*it) + ", expected a sequence");
    out.reserve(it->size());
    for (const auto& v : *it) {
        auto item = reader(v);
        if (!item) return base::failure(std::move(item.error()));
        out.push_back(std::move(*item));
    }
    return {};
}

}  // namespace

nlohmann::ordered_json item_to_json(const SyncClipItem& item) {
    ordered_json j;
    j["uuid"] = item.uuid;
    j["content_type"] = item.content_type;
    j["text_content"] = optional_text(item.text_content);
    j["content_hash"] = item.content_hash;
    j["source_app"] = optional_text(item.source_app);
    j["image_ref"] = optional_text(item.image_ref);
    j["created_at"] = item.created_at;
    j["updated_at"] = item.updated_at;
    j["last_used_at"] = item.last_used_at;
    j["use_count"] = item.use_count;
    j["is_pinned"] = item.is_pinned;
    j["is_deleted"] = item.is_deleted;
    j["device_id"] = item.device_id;
    j["encrypted"] = item.encrypted;
    return j;
}

std::string device_register_body(const std::string& device_id, const std::string& device_name) {
    ordered_json j;
    j["device_id"] = device_id;
    j["device_name"] = device_name;
    j["platform"] = std::string(config::kWire.os);
    j["app_version"] = base::kVersion;
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string sync_request_body(const std::string& device_id, const std::optional<std::string>& last_sync_cursor,
                              const std::vector<SyncClipItem>& changes, std::int64_t max_clips) {
    ordered_json j;
    j["device_id"] = device_id;
    j["last_sync_cursor"] = optional_text(last_sync_cursor);
    auto& list = j["changes"] = ordered_json::array();
    for (const auto& c : changes) list.push_back(item_to_json(c));
    j["max_clips"] = max_clips;
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

base::Result<SyncClipItem> read_sync_clip_item(const json& value) {
    if (auto object = expect_object(value, "SyncClipItem"); !object) return base::failure(object.error());
    SyncClipItem out;
    Fields f(value);
    f.required("uuid", out.uuid);
    f.required("content_type", out.content_type);
    f.optional_text("text_content", out.text_content);
    f.required("content_hash", out.content_hash);
    f.optional_text("source_app", out.source_app);
    f.optional_text("image_ref", out.image_ref);
    f.required("created_at", out.created_at);
    f.required("updated_at", out.updated_at);
    f.required("last_used_at", out.last_used_at);
    f.required("use_count", out.use_count);
    f.required("is_pinned", out.is_pinned);
    f.required("is_deleted", out.is_deleted);
    f.required("device_id", out.device_id);
    f.optional_bool("encrypted", out.encrypted);
    if (auto read = f.result(); !read) return base::failure(read.error());
    return out;
}

base::Result<SyncResponse> read_sync_response(const std::string& body) {
    auto doc = net::parse_reply_json(body);
    if (!doc) return base::failure(std::move(doc.error()));
    if (auto object = expect_object(*doc, "SyncResponse"); !object) return base::failure(object.error());
    SyncResponse out;
    Fields f(*doc);
    f.required("status", out.status);
    f.required("new_sync_cursor", out.new_sync_cursor);
    if (auto read = f.result(); !read) return base::failure(read.error());
    if (auto read = read_array(*doc, "server_changes", out.server_changes, read_sync_clip_item); !read) {
        return base::failure(read.error());
    }
    if (auto read = read_array(*doc, "merged_clips", out.merged_clips, read_merged); !read) {
        return base::failure(read.error());
    }
    return out;
}

base::Result<DeviceRegisterResponse> read_device_register_response(const std::string& body) {
    auto doc = net::parse_reply_json(body);
    if (!doc) return base::failure(std::move(doc.error()));
    if (auto object = expect_object(*doc, "DeviceRegisterResponse"); !object) return base::failure(object.error());
    DeviceRegisterResponse out;
    Fields f(*doc);
    f.required("status", out.status);
    f.required("device_id", out.device_id);
    if (auto read = f.result(); !read) return base::failure(read.error());
    return out;
}

std::optional<SyncClipItem> build_push_item(const LocalSyncRow& row, const std::string& device_id,
                                            const SyncKeys* keys) {
    if (!keys) return std::nullopt;
    SyncClipItem item;
    item.uuid = row.uuid;
    item.content_type = row.content_type;
    item.content_hash = row.content_hash;
    item.created_at = row.created_at;
    item.updated_at = row.updated_at;
    item.last_used_at = row.last_used_at;
    item.use_count = row.use_count;
    item.is_pinned = row.is_pinned;
    item.is_deleted = row.is_deleted;
    item.device_id = device_id;
    if (row.text_content) {
        item.content_hash = keyed_content_hash(*keys, *row.text_content);
        auto env = encrypt_text(*keys, *row.text_content);
        if (!env) {
            framework::log::error(kLogTarget, "[Sync] Failed to encrypt text for " + row.uuid +
                                       " \xE2\x80\x94 dropping item from this push: " + env.error());
            return std::nullopt;
        }
        item.text_content = std::move(*env);
    }
    if (row.source_app) {
        auto env = encrypt_text(*keys, *row.source_app);
        if (!env) {
            framework::log::error(kLogTarget, "[Sync] Failed to encrypt source_app for " + row.uuid +
                                       " \xE2\x80\x94 dropping item from this push: " + env.error());
            return std::nullopt;
        }
        item.source_app = std::move(*env);
    }
    item.encrypted = true;
    return item;
}

}  // namespace nimbrel::sync
