#include "sync/sync_commands.hpp"

#include "account/account_commands.hpp"
#include "account/auth_manager.hpp"
#include "account/sign_in.hpp"
#include "framework/command_context.hpp"
#include "platform/app_folders.hpp"
#include "settings/settings.hpp"
#include "settings/settings_file.hpp"
#include "clipboard/clip_database.hpp"
#include "config/service_base.hpp"
#include "diagnostics/tracker.hpp"
#include "framework/log.hpp"
#include "sync/sync_round.hpp"

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

namespace nimbrel::sync {
namespace {

using framework::CommandError;

struct Opening {
    account::AuthSnapshot snapshot;
    std::string session_id;
    SyncKeys keys;
};

// Signed in, a session id, then the keys of the password for this account (derived in this
// task: the async workers, never the main thread).
Opening common_opening(framework::CommandContext& ctx, const std::string& password) {
    auto auth = ctx.state<account::AuthManager>("auth");
    Opening o;
    o.snapshot = account::auth_snapshot(*auth);
    if (!o.snapshot.is_logged_in) throw CommandError("Not logged in");
    auto session = account::current_session_id(*auth);
    if (!session) throw CommandError("No session_id");
    o.session_id = *session;
    o.keys = derive_sync_keys(password, o.snapshot.pelta_id);
    return o;
}

std::string make_blob(const SyncKeys& keys) {
    auto blob = make_verification_blob(keys);
    if (!blob) throw CommandError(blob.error());
    return *blob;
}

// The service's blob: none when encryption was never set up.
std::optional<std::string> read_blob(SyncManager& manager, const std::string& session_id) {
    auto body = api_call("GET", manager.api_base, kVerificationPath, session_id, std::nullopt);
    if (!body) throw CommandError(body.error());
    auto blob = read_verification_blob_response(*body);
    if (!blob) throw CommandError("Parse verification blob: " + blob.error());
    return *blob;
}

void set_sync_enabled(framework::App& app, bool enabled) {
    auto state = app.state().try_get<settings::SettingsState>();
    if (!state) throw CommandError("state not managed for field `settings`");
    auto settings = state->lock();
    settings->sync_enabled = enabled;
    auto roaming = platform::roaming_data_folder(*app.platform().env);
    if (!roaming) throw CommandError("unknown path: neither XDG_DATA_HOME nor HOME is set");
    if (auto saved = settings::save_settings_file(*settings, *roaming); !saved) throw CommandError(saved.error());
}

void store_password(SyncManager& manager, const std::string& pelta_id, const std::string& password) {
    if (!manager.credentials) throw CommandError("keyring: no credential store");
    if (auto stored = store_sync_password(*manager.credentials, pelta_id, password); !stored) {
        throw CommandError(stored.error());
    }
}

}  // namespace

nlohmann::ordered_json cmd_get_sync_status(framework::CommandContext& ctx) {
    auto auth = ctx.state<account::AuthManager>("auth");
    auto settings = ctx.state<settings::SettingsState>("settings");
    auto manager = ctx.state<SyncManager>("syncMgr");
    nlohmann::ordered_json out;
    out["is_logged_in"] = account::auth_snapshot(*auth).is_logged_in;
    out["sync_enabled"] = settings->lock()->sync_enabled;
    out["has_crypto"] = has_keys(*manager);
    return out;
}

nlohmann::json cmd_setup_sync_encryption(framework::CommandContext& ctx) {
    auto password = ctx.arg<std::string>("password");
    auto manager = ctx.state<SyncManager>("syncMgr");
    ctx.state<settings::SettingsState>("settings");
    auto o = common_opening(ctx, password);
    // Another device's blob is never replaced unread: the right password joins it, a wrong one
    // changes nothing.
    auto existing = read_blob(*manager, o.session_id);
    const bool joining = existing.has_value() && !existing->empty();
    if (joining && !verify_sync_password(o.keys, *existing)) {
        throw CommandError(
            "A different sync password is already set for this account: enter that password, or reset it");
    }
    if (!joining) {
        const auto blob = make_blob(o.keys);
        auto put = api_call("PUT", manager->api_base, kVerificationPath, o.session_id, verification_blob_body(blob));
        if (!put) throw CommandError(put.error());
    }
    store_password(*manager, o.snapshot.pelta_id, password);
    install_keys(*manager, std::move(o.keys));
    set_sync_enabled(ctx.app(), true);
    framework::log::info(kLogTarget, "[Sync] Encryption setup complete for " + o.snapshot.pelta_id);
    if (auto tracker = ctx.app().state().try_get<diagnostics::Tracker>()) {
        diagnostics::track(*tracker, "sync_encryption_setup", nullptr);
    }
    return nullptr;
}

nlohmann::json cmd_unlock_sync(framework::CommandContext& ctx) {
    auto password = ctx.arg<std::string>("password");
    auto manager = ctx.state<SyncManager>("syncMgr");
    auto o = common_opening(ctx, password);
    auto blob = read_blob(*manager, o.session_id);
    if (!blob) throw CommandError("No verification blob on server (encryption not set up)");
    if (!verify_sync_password(o.keys, *blob)) return false;  // o.keys wiped as it goes
    store_password(*manager, o.snapshot.pelta_id, password);
    install_keys(*manager, std::move(o.keys));
    framework::log::info(kLogTarget, "[Sync] Encryption unlocked for " + o.snapshot.pelta_id);
    return true;
}

nlohmann::json cmd_reset_sync_encryption(framework::CommandContext& ctx) {
    auto password = ctx.arg<std::string>("newPassword");
    auto manager = ctx.state<SyncManager>("syncMgr");
    auto db = ctx.state<clipboard::DbState>("db");
    ctx.state<settings::SettingsState>("settings");
    auto o = common_opening(ctx, password);
    const auto blob = make_blob(o.keys);
    auto reset = api_call("POST", manager->api_base, kResetPath, o.session_id, verification_blob_body(blob));
    if (!reset) throw CommandError(reset.error());
    store_password(*manager, o.snapshot.pelta_id, password);
    install_keys(*manager, std::move(o.keys));
    (void)sync_state_set(*db, "last_sync_cursor", "");
    (void)sync_state_set(*db, "last_push_cursor", "");
    set_sync_enabled(ctx.app(), true);
    framework::log::info(kLogTarget, "[Sync] Encryption reset complete for " + o.snapshot.pelta_id);
    return nullptr;
}

nlohmann::json cmd_disable_sync(framework::CommandContext& ctx) {
    ctx.state<settings::SettingsState>("settings");
    auto manager = ctx.state<SyncManager>("syncMgr");
    set_sync_enabled(ctx.app(), false);
    clear_keys(*manager);
    framework::log::info(kLogTarget, "[Sync] Sync disabled");
    return nullptr;
}

nlohmann::ordered_json cmd_trigger_sync(framework::CommandContext& ctx) {
    auto db = ctx.state<clipboard::DbState>("db");
    auto auth = ctx.state<account::AuthManager>("auth");
    auto settings = ctx.state<settings::SettingsState>("settings");
    auto manager = ctx.state<SyncManager>("syncMgr");
    auto outcome = run_sync_exclusive(*manager, *db, *auth, *settings);
    if (!outcome) throw CommandError(outcome.error());
    const auto& r = *outcome;
    if (auto tracker = ctx.app().state().try_get<diagnostics::Tracker>()) {
        diagnostics::track(*tracker, "sync_triggered", {{"pulled", r.pulled}, {"pushed", r.pushed}, {"merged", r.merged}});
    }
    return write_sync_result(r);
}

void load_stored_password(framework::App& app, SyncManager& manager) {
    auto settings = app.state().try_get<settings::SettingsState>();
    auto auth = app.state().try_get<account::AuthManager>();
    if (!settings || !auth || !settings->lock()->sync_enabled) return;
    auto snapshot = account::auth_snapshot(*auth);
    if (!snapshot.is_logged_in || snapshot.pelta_id.empty()) return;
    if (!manager.credentials) return;
    auto read = read_sync_password(*manager.credentials, snapshot.pelta_id);
    using Kind = SyncPasswordRead::Kind;
    switch (read.kind) {
        case Kind::OpenFailed:
            framework::log::error(kLogTarget, "[Sync] Failed to load password from keychain: keyring: " + read.error);
            return;
        case Kind::Missing: framework::log::warn(kLogTarget, "[Sync] Sync enabled but no password in keychain"); return;
        case Kind::ReadFailed:
            framework::log::error(kLogTarget, "[Sync] Failed to load password from keychain: keyring get: " + read.error);
            return;
        case Kind::Found: break;
    }
    auto keys = derive_sync_keys(read.password, snapshot.pelta_id);
    OPENSSL_cleanse(read.password.data(), read.password.size());
    // The account may have changed during the derivation: keys of a previous one are dropped.
    if (account::auth_snapshot(*auth).pelta_id != snapshot.pelta_id) return;
    install_keys(manager, std::move(keys));
    framework::log::info(kLogTarget, "[Sync] Auto-loaded crypto from keychain for " + snapshot.pelta_id);
}

void restore_sync_session(const std::shared_ptr<framework::App>& app) {
    auto auth = app->state().try_get<account::AuthManager>();
    auto manager = app->state().try_get<SyncManager>();
    if (!auth || !manager) return;
    bool validated = false;
    std::optional<account::AuthSession> stored = *auth->session.lock();
    if (stored) {
        auto check = account::check_is_login(auth->service_base, stored->session_id);
        if (check) {
            account::AuthSession fresh{stored->session_id, check->pelta_id, check->email, check->user_name,
                                       stored->provider};
            (void)account::save_auth_session(auth->data_dir, fresh, *auth->protector);
            *auth->session.lock() = std::move(fresh);
            validated = true;
        } else {
            framework::log::warn("nimbrel_lib::auth", "[Auth] Session validation failed: " + check.error());
        }
    }
    {
        // The account as validated is the one the keys may belong to from now on.
        auto account = manager->account.lock();
        *account = account::auth_snapshot(*auth).pelta_id;
    }
    account::emit_auth_changed(*app);
    if (auto tracker = app->state().try_get<diagnostics::Tracker>()) {
        diagnostics::reset_tracker_session(*tracker, account::current_session_id(*auth), *app->platform().clock);
    }
    if (!validated) return;
    load_stored_password(*app, *manager);
}

void sync_and_notify(const std::shared_ptr<framework::App>& app) {
    auto settings = app->state().try_get<settings::SettingsState>();
    auto manager = app->state().try_get<SyncManager>();
    auto db = app->state().try_get<clipboard::DbState>();
    auto auth = app->state().try_get<account::AuthManager>();
    if (!settings || !manager || !db || !auth) return;
    if (!settings->lock()->sync_enabled) return;
    auto outcome = run_sync_exclusive(*manager, *db, *auth, *settings);
    if (!outcome) {
        framework::log::warn(kLogTarget, "[Sync] " + outcome.error());
        return;
    }
    if (outcome->pulled > 0 || outcome->merged > 0) {
        try {
            app->events().emit(kClipsSyncedEvent, write_sync_result(*outcome));
        } catch (const std::exception&) {
        }
    }
}

namespace {

// Keys belong to one account: a sign-out or a switch wipes them; the same account signing in
// again (sync still on) gets its stored password back, as at start-up.
void on_auth_changed(const std::shared_ptr<framework::App>& app) {
    auto manager = app->state().try_get<SyncManager>();
    auto auth = app->state().try_get<account::AuthManager>();
    if (!manager || !auth) return;
    const auto now = account::auth_snapshot(*auth);
    const std::string current = now.is_logged_in ? now.pelta_id : std::string();
    {
        auto account = manager->account.lock();
        if (*account == current) return;
        *account = current;
    }
    clear_keys(*manager);
    manager->failed_items.lock()->clear();
    if (!current.empty()) load_stored_password(*app, *manager);
}

}  // namespace

void start_sync(framework::App& app) {
    auto manager = std::make_shared<SyncManager>();
    const auto variable = app.platform().env->get(kApiBaseVariable);
    manager->api_base = api_base_from(variable, config::service_base_from(app.platform().env->get(config::kServiceBaseVariable)));
    manager->credentials = app.platform().credentials;
    if (auto auth = app.state().try_get<account::AuthManager>()) *manager->account.lock() = account::auth_snapshot(*auth).pelta_id;
    app.state().manage<SyncManager>(manager);

    std::weak_ptr<framework::App> weak = app.weak_from_this();
    // Each showing of the panel starts one round in the background; nothing waits for it.
    app.events().listen("window-will-show", [weak](const nlohmann::json&) {
        if (auto a = weak.lock()) a->spawn([a] { sync_and_notify(a); });
    });
    app.events().listen(account::kAuthChangedEvent, [weak](const nlohmann::json&) {
        if (auto a = weak.lock()) a->spawn([a] { on_auth_changed(a); });
    });
    app.spawn([handle = app.shared_from_this()] { restore_sync_session(handle); });
}

}  // namespace nimbrel::sync
