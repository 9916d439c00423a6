#include "account/account_commands.hpp"

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>

#include "account/session_protection.hpp"
#include "account/sign_in.hpp"
#include "diagnostics/diagnostics_upload_commands.hpp"
#include "framework/command_context.hpp"
#include "framework/deep_link_service.hpp"
#include "framework/log.hpp"

namespace nimbrel::account {
namespace {

constexpr const char* kDeepLinkTarget = "nimbrel_lib::deep_link";

}  // namespace

void emit_auth_changed(framework::App& app) { app.events().emit(kAuthChangedEvent, true); }

base::Result<void> open_in_browser(const std::string& address) {
    if (address.rfind("https://", 0) != 0 && address.rfind("http://", 0) != 0) {
        return base::failure("not a web address");
    }
    GError* error = nullptr;
    // GIO starts the handler of the address's scheme from its desktop entry, with the address
    // as an argument; no shell ever sees it.
    if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
        std::string text = error && error->message ? error->message : "no handler for web addresses";
        if (error) g_error_free(error);
        return base::failure(std::move(text));
    }
    return {};
}

nlohmann::ordered_json sign_in_failure(const std::string& error) {
    const std::string protect = std::string(kProtectFailedText) + ": ";
    auto after_protect = [&](const char* words) { return error.rfind(protect + words, 0) == 0; };
    nlohmann::ordered_json out;
    out["kind"] = after_protect(kKeyringLockedText) ? "keyring_locked"
                  : after_protect(kNoKeyringText)   ? "no_keyring"
                                                    : "failed";
    out["error"] = error;
    return out;
}

void complete_deep_link_login(framework::App& app, const std::string& address) {
    auto auth = app.state().try_get<AuthManager>();
    if (!auth) return;
    auto outcome = handle_oauth_deeplink(*auth, address);
    if (outcome.kind == DeepLinkOutcome::Kind::Failed) {
        framework::log::error(kDeepLinkTarget, "[DeepLink] Login error: " + outcome.error);
        // The user's own sign-in failed: the account tab says why (a stray link changes nothing
        // there).
        if (outcome.answers_sign_in) {
            *auth->sign_in_error.lock() = outcome.error;
            app.events().emit(kSignInFailedEvent, sign_in_failure(outcome.error));
        }
        if (auth->open_settings) auth->open_settings(app);
        return;
    }
    // A link that is not a sign-in changes nothing; the launch that carried it brings the window up.
    if (outcome.kind == DeepLinkOutcome::Kind::Ignored) {
        if (auth->open_settings) auth->open_settings(app);
        return;
    }
    *auth->sign_in_error.lock() = std::nullopt;
    framework::log::info(kDeepLinkTarget, "[DeepLink] Login complete");
    if (auth->open_settings) auth->open_settings(app);
    emit_auth_changed(app);
    if (auto tracker = app.state().try_get<diagnostics::Tracker>()) {
        diagnostics::reset_tracker_session(*tracker, current_session_id(*auth), *app.platform().clock);
        diagnostics::track(*tracker, "login", {{"provider", "oauth"}});
    }
}

void on_deep_link_event(const std::shared_ptr<framework::App>& app, const nlohmann::json& payload) {
    if (!payload.is_array()) return;
    std::vector<std::string> links;
    for (const auto& item : payload) {
        if (!item.is_string()) return;
        links.push_back(item.get<std::string>());
    }
    std::string shown = "[";
    for (std::size_t i = 0; i < links.size(); ++i) {
        if (i) shown += ", ";
        shown += nlohmann::json(framework::loggable_link(links[i])).dump();
    }
    framework::log::info(kDeepLinkTarget, "[DeepLink] on_open_url: " + shown + "]");
    if (links.empty()) return;
    app->spawn([app, first = links.front()] { complete_deep_link_login(*app, first); });
}

void give_upload_session(framework::App& app) {
    diagnostics::UploadSessionCalls calls;
    calls.current_session_id = [](framework::App& a) -> std::optional<std::string> {
        auto auth = a.state().try_get<AuthManager>();
        return auth ? current_session_id(*auth) : std::nullopt;
    };
    app.state().manage<diagnostics::UploadSessionCalls>(std::make_shared<diagnostics::UploadSessionCalls>(std::move(calls)));
}

base::Result<void> sign_out(framework::App& app, AuthManager& auth, diagnostics::Tracker& tracker) {
    diagnostics::track(tracker, "logout", nullptr);
    diagnostics::request_tracker_flush(tracker);
    std::error_code ec;
    std::filesystem::remove(auth.data_dir / kAuthSessionFile, ec);
    // A file that stays would sign the user in again at the next start.
    if (ec && ec != std::errc::no_such_file_or_directory) {
        framework::log::warn("nimbrel_lib::auth", "[Auth] Sign-out could not delete the stored session: " + ec.message());
        return base::failure("Could not delete the stored session: " + ec.message());
    }
    {
        auto guard = auth.session.lock();
        *guard = std::nullopt;
        framework::log::info("nimbrel_lib::auth", "[Auth] Logged out");
    }
    diagnostics::reset_tracker_session(tracker, std::nullopt, *app.platform().clock);
    emit_auth_changed(app);
    return {};
}

nlohmann::ordered_json cmd_get_auth_status(framework::CommandContext& ctx) {
    auto snap = auth_snapshot(*ctx.state<AuthManager>("auth"));
    nlohmann::ordered_json out;
    out["pelta_id"] = snap.pelta_id;
    out["email"] = snap.email;
    out["user_name"] = snap.user_name;
    out["is_logged_in"] = snap.is_logged_in;
    out["provider"] = snap.provider;
    return out;
}

nlohmann::ordered_json cmd_get_sign_in_error(framework::CommandContext& ctx) {
    auto error = *ctx.state<AuthManager>("auth")->sign_in_error.lock();
    if (!error) return nullptr;
    return sign_in_failure(*error);
}

nlohmann::json cmd_auth_login(framework::CommandContext& ctx) {
    auto auth = ctx.state<AuthManager>("auth");
    auto provider = ctx.arg<std::string>("provider");
    if (auto started = auth_login(*auth, provider); !started) throw framework::CommandError(started.error());
    return nullptr;
}

nlohmann::json cmd_auth_handle_deeplink(framework::CommandContext& ctx) {
    auto auth = ctx.state<AuthManager>("auth");
    auto url = ctx.arg<std::string>("url");
    auto outcome = handle_oauth_deeplink(*auth, url);
    if (outcome.kind == DeepLinkOutcome::Kind::Failed) throw framework::CommandError(outcome.error);
    if (outcome.kind == DeepLinkOutcome::Kind::Completed) emit_auth_changed(ctx.app());
    return nullptr;
}

nlohmann::json cmd_auth_logout(framework::CommandContext& ctx) {
    auto auth = ctx.state<AuthManager>("auth");
    auto tracker = ctx.state<diagnostics::Tracker>("tracker");
    if (auto signed_out = sign_out(ctx.app(), *auth, *tracker); !signed_out) {
        throw framework::CommandError(signed_out.error());
    }
    return nullptr;
}

}  // namespace nimbrel::account
