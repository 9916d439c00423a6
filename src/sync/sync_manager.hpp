#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "clipboard/clip_database.hpp"
#include "framework/locked.hpp"
#include "net/http_client.hpp"
#include "sync/credential_store.hpp"
#include "sync/sync_crypto.hpp"

namespace nimbrel::sync {

inline constexpr const char* kApiBaseVariable = "NIMBREL_API_BASE";
inline constexpr const char* kLogTarget = "nimbrel_lib";

// The shared sync state: one per process, managed state under the key `syncMgr`.
struct SyncManager {
    // Prefix of every sync request; fixed for the life of the process.
    std::string api_base;
    // The keys of the current sync password, for the account they name; wiped on every
    // replacement and with the manager.
    framework::Locked<std::optional<SyncKeys>> keys;
    // True while a round runs; changed only by atomic swaps.
    std::atomic<bool> in_flight{false};
    // The user's keyring, where the sync password is kept.
    std::shared_ptr<platform::CredentialStore> credentials;
    // The account the keys may belong to, as last seen on an account change.
    framework::Locked<std::string> account;
    // Received items that failed to apply, by uuid, in this run: after three failed rounds an
    // item no longer holds the sync cursor back.
    framework::Locked<std::map<std::string, int>> failed_items;
    // The limits of a round's two requests: the round holds the in-flight flag while they run.
    // Tests shorten the deadline.
    net::RequestPolicy round_policy = net::json_policy();
};

// NIMBREL_API_BASE unchanged when set (even empty, even with a trailing slash), else the
// service base.
std::string api_base_from(const std::optional<std::string>& variable, const std::string& service_base);

void install_keys(SyncManager& manager, SyncKeys keys);
void clear_keys(SyncManager& manager);
bool has_keys(SyncManager& manager);

// Accept, VR-AppId, VR-Version, VR-Channel, Cookie, User-Agent.
std::vector<net::Header> default_api_headers(const std::string& session_id);
// A sync request: api_base + path, the default headers, and with a body its JSON content type;
// the JSON exchange's limits (net::json_policy) and no redirects.
net::Request api_request(const std::string& method, const std::string& api_base, const std::string& path,
                         const std::string& session_id, std::optional<std::string> body = std::nullopt);

// The request procedure of the encryption endpoints: the body text, or nothing with the error
// text ("API PUT <path> HTTP 500 Internal Server Error", ...), which never holds the session id.
base::Result<std::string> api_call(const std::string& method, const std::string& api_base, const std::string& path,
                                   const std::string& session_id, std::optional<std::string> body);

inline constexpr const char* kVerificationPath = "/api/nimbrel/encryption/verification";
inline constexpr const char* kResetPath = "/api/nimbrel/encryption/reset";

// {"verification_blob":"..."} compact.
std::string verification_blob_body(const std::string& blob);
// The blob of the reply, none when null or absent; the reader's description when unreadable.
base::Result<std::optional<std::string>> read_verification_blob_response(const std::string& text);

// Creates the sync's own table, sync_state, in the clip database when it has none. Set-up runs it
// right after the database opens; throws the database error.
void open_sync_state(clipboard::DbState& db);

// One key of the sync_state table. Get: the value or none; throws the database error.
std::optional<std::string> sync_state_get(clipboard::DbState& db, const std::string& key);
// Upsert; fails with the database error's text.
base::Result<void> sync_state_set(clipboard::DbState& db, const std::string& key, const std::string& value);
// The same on a connection the caller holds, inside its transaction.
base::Result<void> sync_state_set(SQLite::Database& conn, const std::string& key, const std::string& value);

}  // namespace nimbrel::sync
