#include "sync/sync_round.hpp"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <climits>
#include <fmt/format.h>

#include "base/uuid.hpp"
#include "clipboard/capture_store.hpp"
#include "clipboard/clip_insert.hpp"
#include "clipboard/clip_store.hpp"
#include "clipboard/clip_sync_rows.hpp"
#include "clipboard/content_hash.hpp"
#include "clipboard/timestamp.hpp"
#include "framework/log.hpp"
#include "sync/pull_writer.hpp"
#include "sync/pulled_item_checks.hpp"
#include "sync/sync_wire.hpp"

namespace nimbrel::sync {
namespace {

constexpr std::int64_t kTombstoneAge = 2592000;  // 30 days

std::optional<std::string> state_or_none(clipboard::DbState& db, const std::string& key) {
    try {
        return sync_state_get(db, key);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The body cut to at most 200 bytes, at a character boundary.
std::string cut_body(const std::string& body) {
    if (body.size() <= 200) return body;
    std::size_t end = 200;
    while (end > 0 && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80) --end;
    return body.substr(0, end);
}

std::string now_text(clipboard::DbState& db) { return clipboard::now_timestamp(db.clock()); }

// The hash the clip store would give a clip of this kind and text, so a pulled clip and a local
// copy of the same content meet in one row.
std::string store_hash(const std::string& content_type, const std::string& text) {
    if (content_type == "html") return base::sha256_hex("html:", std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    return clipboard::text_content_hash(text);
}

// Applies one received item on the pull's connection; throws the database error.
void apply_item(PullWriter& writer, std::optional<clipboard::ClipInsert>& insert, clipboard::DbState& db,
                const SyncClipItem& item, const std::optional<std::string>& local_hash) {
    SQLite::Database& conn = writer.conn();
    std::optional<LocalSyncRow> row = clipboard::find_sync_row_by_uuid(conn, item.uuid);
    if (!row && local_hash) row = clipboard::find_sync_row_by_hash(conn, *local_hash);
    if (!row && local_hash != item.content_hash) row = clipboard::find_sync_row_by_hash(conn, item.content_hash);
    if (row) {
        clipboard::ClipSyncState state;
        state.is_pinned = row->is_pinned || item.is_pinned;
        state.use_count = std::max(row->use_count, item.use_count);
        state.last_used_at = item.last_used_at > row->last_used_at ? item.last_used_at : row->last_used_at;
        state.updated_at = item.updated_at > row->updated_at ? item.updated_at : row->updated_at;
        state.is_deleted = state.is_pinned ? false : (item.updated_at < row->updated_at ? row->is_deleted : item.is_deleted);
        clipboard::set_clip_sync_state(conn, row->id, state);
        return;
    }
    if (item.is_deleted) return;
    const std::string updated_at = item.updated_at.empty() ? now_text(db) : item.updated_at;
    clipboard::ClipRow insert_row;
    insert_row.uuid = item.uuid;
    insert_row.device_id = item.device_id;
    insert_row.content_type = item.content_type;
    insert_row.text_content = item.text_content ? &*item.text_content : nullptr;
    insert_row.content_hash = local_hash ? *local_hash : item.content_hash;
    insert_row.source_app = item.source_app ? &*item.source_app : nullptr;
    insert_row.created_at = item.created_at;
    insert_row.last_used_at = item.last_used_at;
    insert_row.updated_at = updated_at;
    insert_row.use_count = item.use_count;
    insert_row.is_pinned = item.is_pinned;
    // Prepared once for the whole pull, on the writer's connection.
    if (!insert) insert.emplace(conn);
    (void)insert->insert(insert_row);
}

}  // namespace

nlohmann::ordered_json write_sync_result(const SyncResult& result) {
    nlohmann::ordered_json j;
    j["pushed"] = result.pushed;
    j["pulled"] = result.pulled;
    j["merged"] = result.merged;
    return j;
}

std::string device_name() {
    char buf[256] = {0};
    if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return "Unknown";
    return buf;
}

namespace {

// Who the round runs for, settled before anything is sent.
struct RoundParty {
    std::string pelta_id;
    std::string session_id;
    std::string device_id;
};

// Preconditions: sync on, keys unlocked for the signed-in account, a session. The error text, if any.
base::Result<void> check_round_preconditions(SyncManager& manager, account::AuthManager& auth,
                                             settings::SettingsState& settings, RoundParty& party) {
    if (!settings.lock()->sync_enabled) return base::failure("Sync is disabled");
    std::string keys_account;
    {
        auto keys = manager.keys.lock();
        if (!*keys) return base::failure("Sync encryption not initialized (password not set)");
        keys_account = (*keys)->pelta_id;
    }
    auto snapshot = account::auth_snapshot(auth);
    if (!snapshot.is_logged_in) return base::failure("Not logged in");
    auto session_id = account::current_session_id(auth);
    if (!session_id) return base::failure("No session_id");
    // Keys belong to the account they were derived for; another account's must never push.
    if (keys_account != snapshot.pelta_id) {
        return base::failure("Sync keys belong to another account (unlock sync again)");
    }
    party.pelta_id = snapshot.pelta_id;
    party.session_id = *session_id;
    return {};
}

base::Result<void> register_this_device(SyncManager& manager, clipboard::DbState& db, const RoundParty& party) {
    net::Request r = api_request("POST", manager.api_base, "/api/nimbrel/devices/register", party.session_id,
                                 device_register_body(party.device_id, device_name()));
    r.policy = manager.round_policy;
    auto outcome = net::send(r);
    if (!outcome.ok()) return base::failure("Register device failed: " + outcome.error);
    const std::string& body = outcome.response->body;
    auto reg = read_device_register_response(body);
    if (!reg) return base::failure("Parse register: " + reg.error() + ", body: " + cut_body(body));
    if (reg->status != 0) {
        return base::failure(fmt::format("Register device status: {}, detail: {}, body: {}", reg->status,
                                         cut_body(reg->device_id), cut_body(body)));
    }
    (void)sync_state_set(db, "device_registered", "1");
    return {};
}

// The device id, made once, and the device's registration with the service, done once.
base::Result<void> settle_device(SyncManager& manager, clipboard::DbState& db, RoundParty& party) {
    party.device_id = state_or_none(db, "device_id").value_or("");
    if (party.device_id.empty()) {
        party.device_id = base::new_uuid_v4();
        if (auto stored = sync_state_set(db, "device_id", party.device_id); !stored) return stored;
    }
    if (!state_or_none(db, "device_registered")) return register_this_device(manager, db, party);
    return {};
}

// The local clips changed since the push cursor, as items to push (encrypted when the keys are
// this account's).
base::Result<void> collect_push_items(SyncManager& manager, clipboard::DbState& db, const RoundParty& party,
                                      std::vector<SyncClipItem>& changes) {
    const std::string push_cursor = state_or_none(db, "last_push_cursor").value_or("");
    std::vector<LocalSyncRow> rows;
    try {
        rows = clipboard::clips_changed_since(db, push_cursor);
    } catch (const std::exception& e) {
        return base::failure(std::string("DB error: ") + e.what());
    }
    auto keys = manager.keys.lock();
    const SyncKeys* k = (*keys && (*keys)->pelta_id == party.pelta_id) ? &**keys : nullptr;
    for (const auto& row : rows) {
        if (auto item = build_push_item(row, party.device_id, k)) changes.push_back(std::move(*item));
    }
    return {};
}

// The sync request: sends the pushed items and reads the service's reply.
base::Result<SyncResponse> exchange_with_service(SyncManager& manager, clipboard::DbState& db,
                                                 settings::SettingsState& settings, const RoundParty& party,
                                                 std::vector<SyncClipItem>& changes) {
    const std::uint64_t max_clips = settings.lock()->max_clips;
    const auto last_sync_cursor = state_or_none(db, "last_sync_cursor");
    std::string body = sync_request_body(party.device_id, last_sync_cursor, changes,
                                         static_cast<std::int64_t>(std::min<std::uint64_t>(max_clips, INT64_MAX)));
    changes.clear();
    changes.shrink_to_fit();
    net::Request sync_request =
        api_request("POST", manager.api_base, "/api/nimbrel/sync", party.session_id, std::move(body));
    sync_request.policy = manager.round_policy;
    auto outcome = net::send(sync_request);
    if (!outcome.ok()) return base::failure("Sync request failed: " + outcome.error);
    if (outcome.response->status < 200 || outcome.response->status > 299) {
        return base::failure("Sync HTTP " + net::status_text(outcome.response->status));
    }
    auto reply = read_sync_response(outcome.response->body);
    if (!reply) return base::failure("Parse sync response: " + reply.error());
    outcome.response->body.clear();
    if (reply->status != 0) return base::failure(fmt::format("Sync status: {}", reply->status));
    return reply;
}

// What the pull counts, and whether an item holds the sync cursor back.
struct PullTally {
    SyncManager& manager;
    SyncResult& result;
    bool failure_mark = false;

    void item_failed(const std::string& uuid) {
        auto failed = manager.failed_items.lock();
        // An item that failed in kItemRetryRounds rounds of this run no longer pins the cursor.
        if (++(*failed)[uuid] < kItemRetryRounds) {
            failure_mark = true;
        } else if ((*failed)[uuid] == kItemRetryRounds) {
            framework::log::warn(kLogTarget, "[Sync] Giving up on remote clip " + uuid + " after " +
                                      std::to_string(kItemRetryRounds) + " failed rounds");
        }
    }
    // A refused item is logged without its content and counts as pulled: it would come back the
    // same in every round.
    void refuse(const std::string& uuid, const std::string& reason) {
        framework::log::warn(kLogTarget,
                  "[Sync] Refused remote clip" + (uuid.empty() ? std::string() : " " + uuid) + ": " + reason);
        ++result.pulled;
    }
};

// Opens an encrypted item in place; false (logged and counted) when it cannot be used this round.
bool decrypt_pulled_item(SyncManager& manager, const RoundParty& party, SyncClipItem& item, PullTally& tally) {
    auto keys = manager.keys.lock();
    if (!*keys || (*keys)->pelta_id != party.pelta_id) {
        framework::log::error(kLogTarget, "[Sync] Received encrypted clip " + item.uuid + " but no crypto available");
        tally.item_failed(item.uuid);
        return false;
    }
    if (item.text_content) {
        auto plain = decrypt_text(**keys, *item.text_content);
        if (!plain) {
            framework::log::error(kLogTarget, "[Sync] Failed to decrypt text for " + item.uuid + ": " + plain.error());
            tally.item_failed(item.uuid);
            return false;
        }
        item.text_content = std::move(*plain);
        item.content_hash = base::sha256_hex(*item.text_content);
    }
    if (item.source_app) {
        auto plain = decrypt_text(**keys, *item.source_app);
        if (plain) {
            item.source_app = std::move(*plain);
        } else {
            // The envelope is no application name: the clip is kept without one.
            framework::log::error(kLogTarget, "[Sync] Failed to decrypt source_app for " + item.uuid + ": " + plain.error());
            item.source_app.reset();
        }
    }
    item.encrypted = false;
    return true;
}

void pull_server_changes(SyncManager& manager, clipboard::DbState& db, const RoundParty& party, SyncResponse& reply,
                         PullWriter& writer, PullTally& tally) {
    std::optional<clipboard::ClipInsert> insert;
    for (auto& received : reply.server_changes) {
        SyncClipItem item = std::move(received);
        std::optional<std::string> local_hash;
        if (auto writable = check_writable_before_decryption(item); !writable) {
            tally.refuse("", writable.error());
            continue;
        }
        if (item.encrypted && !decrypt_pulled_item(manager, party, item, tally)) continue;
        if (item.content_type == "image" || item.content_type == "file_path") {
            ++tally.result.pulled;
            continue;
        }
        if (auto writable = check_writable_after_decryption(item); !writable) {
            tally.refuse(item.uuid, writable.error());
            continue;
        }
        if (item.text_content) local_hash = store_hash(item.content_type, *item.text_content);
        try {
            apply_item(writer, insert, db, item, local_hash);
            ++tally.result.pulled;
            writer.applied();
        } catch (const std::exception& e) {
            framework::log::error(kLogTarget, "[Sync] Failed to upsert remote clip " + item.uuid + ": " + e.what());
            tally.item_failed(item.uuid);
            (void)writer.statement_failed();
        }
    }
}

void apply_merged_states(const SyncResponse& reply, PullWriter& writer, SyncResult& result) {
    for (const auto& m : reply.merged_clips) {
        try {
            clipboard::ClipSyncState state;
            state.is_pinned = m.is_pinned;
            state.use_count = m.use_count;
            state.last_used_at = m.last_used_at;
            state.updated_at = m.updated_at;
            state.is_deleted = m.is_deleted;
            clipboard::set_clip_sync_state_by_uuid(writer.conn(), m.uuid, state);
            ++result.merged;
        } catch (const std::exception& e) {
            framework::log::error(kLogTarget, "[Sync] Failed to apply merge for " + m.uuid + ": " + e.what());
            // The merged states sit in the last page only: a lost transaction took them all.
            if (writer.statement_failed()) result.merged = 0;
        }
    }
}

// Cursors, in the last page's transaction. Items of a page that was not stored come again, so
// the sync cursor stays; the push cursor moves in every case.
void store_cursors(clipboard::DbState& db, const SyncResponse& reply, const std::string& candidate,
                   PullWriter& writer, PullTally& tally) {
    if (writer.lost() > 0) tally.failure_mark = true;
    try {
        if (!tally.failure_mark) (void)sync_state_set(writer.conn(), "last_sync_cursor", reply.new_sync_cursor);
        (void)sync_state_set(writer.conn(), "last_push_cursor", candidate);
    } catch (const std::exception&) {
    }
    if (!writer.commit()) {
        tally.result.merged = 0;
        (void)sync_state_set(db, "last_push_cursor", candidate);
    }
    tally.result.pulled -= writer.lost();
}

void purge_old_tombstones(clipboard::DbState& db) {
    try {
        const std::int64_t now = db.clock().now_micros();
        const auto cutoff = base::format_timestamp(now / 1'000'000 - kTombstoneAge,
                                                   static_cast<std::uint32_t>((now % 1'000'000) * 1000));
        const auto purged = clipboard::purge_deleted_clips(db, cutoff);
        if (purged > 0) framework::log::info(kLogTarget, fmt::format("[Sync] Purged {} old tombstones", purged));
    } catch (const std::exception&) {
    }
}

}  // namespace

base::Result<SyncResult> run_sync_round(SyncManager& manager, clipboard::DbState& db, account::AuthManager& auth,
                                        settings::SettingsState& settings) {
    RoundParty party;
    if (auto ready = check_round_preconditions(manager, auth, settings, party); !ready) {
        return base::failure(ready.error());
    }
    if (auto settled = settle_device(manager, db, party); !settled) return base::failure(settled.error());

    // Push. The candidate is taken before the table is read: a row changed while the query runs
    // has a later updated_at and goes with the next round.
    const std::string candidate = now_text(db);
    std::vector<SyncClipItem> changes;
    if (auto collected = collect_push_items(manager, db, party, changes); !collected) {
        return base::failure(collected.error());
    }
    SyncResult result;
    result.pushed = static_cast<std::uint32_t>(changes.size());
    auto exchanged = exchange_with_service(manager, db, settings, party, changes);
    if (!exchanged) return base::failure(exchanged.error());
    SyncResponse& reply = *exchanged;

    PullWriter writer(db);
    PullTally tally{manager, result};
    pull_server_changes(manager, db, party, reply, writer, tally);
    apply_merged_states(reply, writer, result);
    store_cursors(db, reply, candidate, writer, tally);
    purge_old_tombstones(db);
    framework::log::info(kLogTarget,
              fmt::format("[Sync] Complete: pushed={}, pulled={}, merged={}", result.pushed, result.pulled, result.merged));
    return result;
}

base::Result<SyncResult> run_sync_exclusive(SyncManager& manager, clipboard::DbState& db, account::AuthManager& auth,
                                            settings::SettingsState& settings) {
    if (manager.in_flight.exchange(true)) return base::failure("Sync already in-flight");
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag.store(false); }
    } release{manager.in_flight};
    try {
        return run_sync_round(manager, db, auth, settings);
    } catch (const std::exception& e) {
        return base::failure(std::string("DB error: ") + e.what());
    }
}

}  // namespace nimbrel::sync
