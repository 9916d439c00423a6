#pragma once
#include <array>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "account/auth_manager.hpp"
#include "diagnostics/tracker.hpp"
#include "framework/app.hpp"
#include "framework/command.hpp"

namespace nimbrel::account {

inline constexpr const char* kAuthChangedEvent = "auth-changed";
// A sign-in the user started failed; the payload is its sign_in_failure record.
inline constexpr const char* kSignInFailedEvent = "sign-in-failed";

// Tells every page that the account changed (payload true; pages ask get_auth_status).
void emit_auth_changed(framework::App& app);

// Opens a web address in the user's default browser through GIO (argv, never a shell).
base::Result<void> open_in_browser(const std::string& address);

// What the settings window shows of a failed sign-in: {"kind", "error"}, the kind
// "no_keyring" or "keyring_locked" when the session could not be kept for want of a usable
// keyring, else "failed"; error is the failure's text.
nlohmann::ordered_json sign_in_failure(const std::string& error);

// The sign-in's end through a deep link: completes it, and only after a completed sign-in
// tells the pages, rebuilds the tracker for the new session and reports "login". Failures are
// logged as "[DeepLink] Login error: <text>"; the failure of a sign-in the user started is kept
// for get_sign_in_error and announced with "sign-in-failed". The settings window opens either
// way, on the account's tab.
void complete_deep_link_login(framework::App& app, const std::string& address);

// The listener of deep-link://new-url: the first address of the payload, as a task.
void on_deep_link_event(const std::shared_ptr<framework::App>& app, const nlohmann::json& payload);

// Sign-out: reports "logout" on the old session's tracker, deletes auth_session.json, clears
// the session, rebuilds the tracker without session and tells the pages. The error text when
// the file cannot be deleted (the next start would sign the user in again).
base::Result<void> sign_out(framework::App& app, AuthManager& auth, diagnostics::Tracker& tracker);

// Gives diagnostics uploads the session of the managed AuthManager (set-up, once).
void give_upload_session(framework::App& app);

nlohmann::ordered_json cmd_get_auth_status(framework::CommandContext& ctx);
// get_sign_in_error: the sign_in_failure record of the last sign-in started here that failed,
// or null (none failed, or a newer one started or completed).
nlohmann::ordered_json cmd_get_sign_in_error(framework::CommandContext& ctx);
nlohmann::json cmd_auth_login(framework::CommandContext& ctx);
nlohmann::json cmd_auth_handle_deeplink(framework::CommandContext& ctx);
nlohmann::json cmd_auth_logout(framework::CommandContext& ctx);

inline constexpr std::array<framework::CommandRow, 5> kAccountCommands = {{
    {"get_auth_status", framework::CommandMode::Async, &framework::command_entry<&cmd_get_auth_status>},
    {"get_sign_in_error", framework::CommandMode::Async, &framework::command_entry<&cmd_get_sign_in_error>},
    {"auth_login", framework::CommandMode::Async, &framework::command_entry<&cmd_auth_login>},
    {"auth_handle_deeplink", framework::CommandMode::Async, &framework::command_entry<&cmd_auth_handle_deeplink>},
    {"auth_logout", framework::CommandMode::Async, &framework::command_entry<&cmd_auth_logout>},
}};

}  // namespace nimbrel::account
