#include "sync/sync_manager.hpp"

#include <SQLiteCpp/Statement.h>

#include "base/identity.hpp"
#include "config/wire_values.hpp"
#include "framework/command_context.hpp"
#include "net/json_reply.hpp"

namespace nimbrel::sync {

std::string api_base_from(const std::optional<std::string>& variable, const std::string& service_base) {
    return variable ? *variable : service_base;
}

void install_keys(SyncManager& manager, SyncKeys keys) {
    auto guard = manager.keys.lock();
    zeroize_sync_keys(*guard);
    *guard = std::move(keys);
}

void clear_keys(SyncManager& manager) {
    auto guard = manager.keys.lock();
    zeroize_sync_keys(*guard);
    *guard = std::nullopt;
}

bool has_keys(SyncManager& manager) { return manager.keys.lock()->has_value(); }

std::vector<net::Header> default_api_headers(const std::string& session_id) {
    return {
        {"Accept", "application/json"},
        {"VR-AppId", std::string(config::kProductAppId)},
        {"VR-Version", base::kVersion},
        {"VR-Channel", std::string(config::kWire.channel)},
        {"Cookie", "session_id=" + session_id},
        {"User-Agent", config::user_agent()},
    };
}

net::Request api_request(const std::string& method, const std::string& api_base, const std::string& path,
                         const std::string& session_id, std::optional<std::string> body) {
    net::Request r;
    r.method = method;
    r.url = api_base + path;
    r.headers = default_api_headers(session_id);
    if (body) r.headers.push_back({"Content-Type", "application/json"});
    r.body = std::move(body);
    // A silent, dripping or endless server must not hold a command or the in-flight flag for
    // ever; an authenticated request follows no redirect (the cookie would go along).
    r.policy = net::json_policy();
    r.policy.follow_redirects = false;
    return r;
}

base::Result<std::string> api_call(const std::string& method, const std::string& api_base, const std::string& path,
                                   const std::string& session_id, std::optional<std::string> body) {
    auto outcome = net::send(api_request(method, api_base, path, session_id, std::move(body)));
    if (!outcome.ok()) return base::failure("API " + method + " " + path + " failed: " + outcome.error);
    const long status = outcome.response->status;
    if (status < 200 || status > 299) {
        return base::failure("API " + method + " " + path + " HTTP " + net::status_text(status));
    }
    return std::move(outcome.response->body);
}

std::string verification_blob_body(const std::string& blob) {
    nlohmann::ordered_json j;
    j["verification_blob"] = blob;
    return j.dump();
}

base::Result<std::optional<std::string>> read_verification_blob_response(const std::string& text) {
    auto doc = net::parse_reply_json(text);
    if (!doc) return base::failure(std::move(doc.error()));
    if (!doc->is_object()) {
        return base::failure(framework::json_take::describe(*doc) + ", expected struct VerificationBlobResponse");
    }
    return net::read_optional_string(*doc, "verification_blob");
}

void open_sync_state(clipboard::DbState& db) {
    auto conn = db.acquire();
    conn->exec("CREATE TABLE IF NOT EXISTS sync_state (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
}

std::optional<std::string> sync_state_get(clipboard::DbState& db, const std::string& key) {
    auto conn = db.acquire();
    SQLite::Statement st(conn.db(), "SELECT value FROM sync_state WHERE key = ?");
    st.bind(1, key);
    if (!st.executeStep()) return std::nullopt;
    return st.getColumn(0).getString();
}

base::Result<void> sync_state_set(SQLite::Database& conn, const std::string& key, const std::string& value) {
    try {
        SQLite::Statement st(conn,
                             "INSERT INTO sync_state (key, value) VALUES (?, ?)\n"
                             "             ON CONFLICT(key) DO UPDATE SET value = excluded.value");
        st.bind(1, key);
        st.bind(2, value);
        st.exec();
        return {};
    } catch (const std::exception& e) {
        return base::failure(e.what());
    }
}

base::Result<void> sync_state_set(clipboard::DbState& db, const std::string& key, const std::string& value) {
    try {
        auto conn = db.acquire();
        return sync_state_set(conn.db(), key, value);
    } catch (const std::exception& e) {
        return base::failure(e.what());
    }
}

}  // namespace nimbrel::sync
