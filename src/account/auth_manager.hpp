#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "account/session_protection.hpp"
#include "framework/locked.hpp"
#include "platform/clock.hpp"

namespace nimbrel::framework {
class App;
}

namespace nimbrel::account {

// The signed-in account. Any field may be empty.
struct AuthSession {
    std::string session_id;
    std::string pelta_id;
    std::string email;
    std::string user_name;
    std::string provider;
};

// A sign-in started here and not yet completed by its deep link.
struct PendingLogin {
    std::string provider;
    std::string session_id;  // the temporary id of the sign-in start; may be empty
    std::chrono::steady_clock::time_point started;
};

// A copy of the account for other features; never the session id.
struct AuthSnapshot {
    std::string pelta_id;
    std::string email;
    std::string user_name;
    std::string provider;
    bool is_logged_in = false;
};

// Opens a web address in the user's browser; fails with the launcher's error text.
using BrowserLauncher = std::function<base::Result<void>(const std::string& address)>;

// The account state: one per process, managed state under the key `auth`.
struct AuthManager {
    std::filesystem::path data_dir;
    std::string service_base;
    std::shared_ptr<SessionProtector> protector;
    std::shared_ptr<platform::Clock> clock;
    BrowserLauncher open_browser;
    // Brings up the settings window, where a finished or failed sign-in shows; set at set-up.
    std::function<void(framework::App&)> open_settings;
    framework::Locked<std::optional<AuthSession>> session;
    framework::Locked<std::optional<PendingLogin>> pending;
    // Why the last sign-in the user started here failed, until a new one starts or one completes.
    framework::Locked<std::optional<std::string>> sign_in_error;
    // Deep links complete one at a time: a link waits for the one before it to finish with the
    // pending sign-in, which that one either used up or gave back.
    std::mutex completing;
};

inline constexpr const char* kAuthSessionFile = "auth_session.json";
// A deep link completes only a sign-in this long after it started.
inline constexpr std::chrono::minutes kPendingLoginLifetime{15};

// The id for the Cookie header, or nothing when signed out (or the id is empty).
std::optional<std::string> current_session_id(AuthManager& auth);
AuthSnapshot auth_snapshot(AuthManager& auth);

// Reads auth_session.json: nothing for a missing, unreadable or invalid file. A sealed id that
// cannot be opened (the keyring was reset) is never used: a warning, and signed out.
std::optional<AuthSession> load_auth_session(const std::filesystem::path& data_dir, const SessionProtector& protector);

// Writes auth_session.json (the id sealed) through a 0600 temporary sibling that is flushed
// and renamed over it. Fails with the error text; without a keyring nothing is written.
base::Result<void> save_auth_session(const std::filesystem::path& data_dir, const AuthSession& session,
                                     const SessionProtector& protector);

}  // namespace nimbrel::account
