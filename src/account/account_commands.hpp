#pragma once
#include <array>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "account/auth_manager.hpp"
#include "diagnostics/tracker.hpp"
#include "framework/app.hpp"
#include "framework/command.hpp"

namespace nimbrel::account {

inline constexpr const char* kAuthChangedEvent = "auth-changed";

// Tells every page that the account changed (payload true; pages ask get_auth_status).
void emit_auth_changed(framework::App& app);

// Opens a web address in the user's default browser through GIO (argv, never a shell).
std::optional<std::string> open_in_browser(const std::string& address);

// The sign-in's end through a deep link: completes it, and only after a completed sign-in
// tells the pages, rebuilds the tracker for the new session and reports "login". Failures are
// logged as "[DeepLink] Login error: <text>". The settings window opens either way.
void complete_deep_link_login(framework::App& app, const std::string& address);

// The listener of deep-link://new-url: the first address of the payload, as a task.
void on_deep_link_event(const std::shared_ptr<framework::App>& app, const nlohmann::json& payload);

// Sign-out: reports "logout" on the old session's tracker, deletes auth_session.json, clears
// the session, rebuilds the tracker without session and tells the pages. The error text when
// the file cannot be deleted (the next start would sign the user in again).
std::optional<std::string> sign_out(framework::App& app, AuthManager& auth, diagnostics::Tracker& tracker);

// Gives diagnostics uploads the session of the managed AuthManager (set-up, once).
void give_upload_session(framework::App& app);

nlohmann::ordered_json cmd_get_auth_status(framework::CommandContext& ctx);
nlohmann::json cmd_auth_login(framework::CommandContext& ctx);
nlohmann::json cmd_auth_handle_deeplink(framework::CommandContext& ctx);
nlohmann::json cmd_auth_logout(framework::CommandContext& ctx);

inline constexpr std::array<framework::CommandRow, 4> kAccountCommands = {{
    {"get_auth_status", framework::CommandMode::Async, &framework::command_entry<&cmd_get_auth_status>},
    {"auth_login", framework::CommandMode::Async, &framework::command_entry<&cmd_auth_login>},
    {"auth_handle_deeplink", framework::CommandMode::Async, &framework::command_entry<&cmd_auth_handle_deeplink>},
    {"auth_logout", framework::CommandMode::Async, &framework::command_entry<&cmd_auth_logout>},
}};

}  // namespace nimbrel::account
