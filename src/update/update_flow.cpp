#include "update/update_flow.hpp"

#include <fmt/format.h>

#include "account/auth_manager.hpp"
#include "platform/app_folders.hpp"
#include "settings/settings.hpp"
#include "base/identity.hpp"
#include "config/services_config.hpp"
#include "framework/log.hpp"
#include "framework/deep_link_registration.hpp"
#include "framework/named_thread.hpp"
#include "platform/single_instance.hpp"
#include "update/version.hpp"

namespace nimbrel::update {
namespace {

constexpr std::string_view kUpdateFlowTarget = "nimbrel_lib::update";

struct Parts {
    std::shared_ptr<UpdateService> service;
    std::shared_ptr<PendingUpdate> pending;
    std::shared_ptr<UpdateConfig> config;
};

Parts parts_of(framework::App& app) {
    Parts p{app.state().try_get<UpdateService>(), app.state().try_get<PendingUpdate>(),
            app.state().try_get<UpdateConfig>()};
    if (!p.service || !p.pending || !p.config) {
        throw std::logic_error("state not managed: the update feature was not set up");
    }
    return p;
}

std::int64_t now_seconds(framework::App& app) { return app.platform().clock->now_micros() / 1'000'000; }

// Ends a check that failed before its request: the error shown, the rest kept.
std::string fail_before_request(framework::App& app, UpdateService& service, std::string text) {
    {
        auto s = service.status.lock();
        s->checking = false;
        s->error = text;
        s->error_step = kCheckStep;
    }
    publish_update_status(app, service);
    return text;
}

// The offered version comes from the check's unsigned JSON: whoever can answer the check could
// offer an old, signed installer with known faults. The page, the schedule, the download and the
// install all refuse one older than the running version.
base::Result<void> check_not_downgrade(const Release& release, const std::string& running) {
    if (cmp_version(release.version, running) >= 0) return {};
    framework::log::warn(kUpdateFlowTarget, fmt::format("[Update] Refusing v{}: older than the running v{}", release.version, running));
    return base::failure(fmt::format("Cannot downgrade: v{} is older than the running v{}", release.version, running));
}

}  // namespace

std::string percent_encode(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) != 0 && c < 0x80) {
            out += static_cast<char>(c);
        } else if (c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

std::string check_url(const std::string& service_base, const std::string& version, const std::string& client_id) {
    return fmt::format("{}/api/clipboard/checkupdate/{}/Nimbrel-{}.yml?version={}&channel={}&client_id={}&app_id={}"
                       "&build_time={}",
                       service_base, kPlatform, kPlatform, percent_encode(version), kChannel, percent_encode(client_id),
                       percent_encode(kUpdateAppId), kUpdateBuildTime);
}

std::vector<net::Header> check_headers(const std::string& client_id, const std::string& version,
                                       const std::string& request_id, std::int64_t timestamp,
                                       const std::optional<std::string>& session_id) {
    std::vector<net::Header> headers{
        {"VR-Client-Id", client_id},
        {"VR-Version", version},
        {"VR-Channel", kChannel},
        {"VR-App-Id", kUpdateAppId},
        {"VR-Build-Time", kUpdateBuildTime},
        {"VR-Request-Id", request_id},
        {"VR-Timestamp", std::to_string(timestamp)},
        {"User-Agent", "TarnwickVoice/" + version},
    };
    if (session_id) headers.push_back({"Cookie", "session_id=" + *session_id});
    return headers;
}

namespace {

// Marks the check as running; the current answer when a check or a download already runs.
std::optional<CheckReply> start_check_unless_busy(framework::App& app, UpdateService& service) {
    {
        auto s = service.status.lock();
        if (s->checking || s->downloading) {
            framework::log::info(kUpdateFlowTarget, fmt::format("[Update] Skipping check \xE2\x80\x94 already in progress (checking={}, "
                                           "downloading={})",
                                           s->checking, s->downloading));
            return CheckReply(CheckResult{s->available, s->version});
        }
        s->checking = true;
        s->error.reset();
        s->error_step.reset();
    }
    publish_update_status(app, service);
    return std::nullopt;
}

// The updater for the check's address and headers; the error text (shown) when it cannot be made.
base::Result<Updater> build_check_updater(framework::App& app, UpdateService& service,
                                                              const UpdateConfig& config) {
    const std::string client_id = config.client_id ? config.client_id() : std::string();
    const auto session_id = config.session_id ? config.session_id() : std::nullopt;
    const std::string& current = config.current_version;
    const auto headers = check_headers(client_id, current, settings::new_client_id(), now_seconds(app), session_id);
    const auto url = check_url(config.service_base, current, client_id);

    framework::log::info(kUpdateFlowTarget, "[Update] Checking for updates...");
    framework::log::info(kUpdateFlowTarget, "[Update]   Current version: v" + current);
    framework::log::info(kUpdateFlowTarget, std::string("[Update]   Platform: ") + kPlatform);
    framework::log::info(kUpdateFlowTarget, "[Update]   Client ID: " + client_id);
    framework::log::info(kUpdateFlowTarget, std::string("[Update]   Session cookie: ") + (session_id ? "attached" : "none (logged out)"));
    framework::log::info(kUpdateFlowTarget, "[Update]   URL: " + url);

    UpdaterBuilder builder(config.updater, current);
    if (auto set = builder.endpoint(url); !set) return base::failure(fail_before_request(app, service, set.error()));
    for (const auto& h : headers) {
        // The session id never reaches a log line.
        const bool secret = h.name == "Cookie";
        framework::log::debug(kUpdateFlowTarget, fmt::format("[Update]   Header: {} = {}", h.name, secret ? "(not logged)" : h.value));
        if (auto added = builder.header(h.name, h.value); !added) {
            return base::failure(fail_before_request(app, service, added.error()));
        }
    }
    auto updater = builder.build();
    if (!updater) {
        framework::log::error(kUpdateFlowTarget, "[Update] Failed to build updater: " + updater.error());
        return base::failure(fail_before_request(app, service, updater.error()));
    }
    return updater;
}

CheckReply record_check_failure(framework::App& app, UpdateService& service, const std::string& error,
                                std::int64_t check_time) {
    framework::log::error(kUpdateFlowTarget, "[Update] Check failed: " + error);
    {
        auto s = service.status.lock();
        s->checking = false;
        s->error = error;
        s->error_step = kCheckStep;
        s->last_check_at = check_time;
    }
    publish_update_status(app, service);
    return base::failure(error);
}

CheckReply record_no_update(framework::App& app, UpdateService& service, PendingUpdate& pending,
                            CheckKind kind, const std::string& current, std::int64_t check_time) {
    if (kind == CheckKind::NoContent) {
        framework::log::info(kUpdateFlowTarget, "[Update] No update available (server returned 204 No Content)");
    } else {
        framework::log::info(kUpdateFlowTarget, "[Update] Already up to date (v" + current + ")");
    }
    {
        auto s = service.status.lock();
        *s = UpdateStatus{};
        s->last_check_at = check_time;
    }
    *pending.installer.lock() = std::nullopt;
    *pending.update.lock() = std::nullopt;
    publish_update_status(app, service);
    return CheckResult{false, std::nullopt};
}

// An offered release: a new version drops the download of the previous one.
CheckReply record_offered_release(framework::App& app, UpdateService& service, PendingUpdate& pending,
                                  const Release& release, const std::string& current,
                                  std::int64_t check_time) {
    framework::log::info(kUpdateFlowTarget, fmt::format("[Update] Update available: v{} (current: v{})", release.version, current));
    const auto previous = service.status.snapshot().version;
    const bool changed = !previous || *previous != release.version;
    if (changed) {
        *pending.installer.lock() = std::nullopt;
        framework::log::info(kUpdateFlowTarget, fmt::format("[Update] Version changed ({} \xE2\x86\x92 {}), cleared stale download cache",
                                       debug_optional_text(previous), release.version));
    }
    // The object is in its slot before any page hears "available" and asks for the download.
    *pending.update.lock() = release;
    {
        auto s = service.status.lock();
        s->checking = false;
        s->available = true;
        s->version = release.version;
        s->last_check_at = check_time;
        s->release_notes = release.notes;
        s->error.reset();
        s->error_step.reset();
        if (changed) {
            s->downloading = s->downloaded = false;
            s->progress = 0;
            s->downloaded_bytes = 0;
            s->total_bytes.reset();
        }
    }
    publish_update_status(app, service);
    return CheckResult{true, release.version};
}

}  // namespace

CheckReply check_for_updates(framework::App& app) {
    auto [service, pending, config] = parts_of(app);
    if (auto busy = start_check_unless_busy(app, *service)) return *busy;
    auto updater = build_check_updater(app, *service, *config);
    if (!updater) return base::failure(updater.error());

    const std::int64_t check_time = now_seconds(app);
    auto outcome = updater->check();
    if (!outcome) return record_check_failure(app, *service, outcome.error(), check_time);
    if (outcome->kind != CheckKind::Offered) {
        return record_no_update(app, *service, *pending, outcome->kind, config->current_version, check_time);
    }
    return record_offered_release(app, *service, *pending, *outcome->release, config->current_version, check_time);
}

void record_download_progress(framework::App& app, UpdateService& service, double progress, std::uint64_t count,
                              std::optional<std::uint64_t> total) {
    UpdateStatus copy;
    {
        auto s = service.status.lock();
        s->total_bytes = total;
        s->progress = progress;
        s->downloaded_bytes = count;
        copy = *s;
    }
    emit_update_status(app, copy);
}

base::Result<void> download_pending_update(framework::App& app) {
    auto [service, pending, config] = parts_of(app);
    {
        auto s = service->status.lock();
        if (!s->available) {
            framework::log::warn(kUpdateFlowTarget, "[Update] download_update called but no update available");
            return base::failure("No update available");
        }
        if (s->downloaded) {
            framework::log::info(kUpdateFlowTarget, "[Update] Update already downloaded, skipping");
            return {};
        }
    }
    auto release = pending->update.snapshot();
    if (!release) {
        framework::log::error(kUpdateFlowTarget, "[Update] No pending update object \xE2\x80\x94 check_for_updates may not have been called");
        return base::failure("No pending update to download");
    }
    if (auto newer = check_not_downgrade(*release, config->current_version); !newer) return base::failure(newer.error());
    framework::log::info(kUpdateFlowTarget, "[Update] Starting download of v" + release->version);
    {
        auto s = service->status.lock();
        s->downloading = true;
        s->total_bytes.reset();
        s->progress = 0;
        s->downloaded_bytes = 0;
        s->error.reset();
        s->error_step.reset();
    }
    publish_update_status(app, *service);

    std::uint64_t count = 0;
    // Weak: a progress task must never hold the last reference to the application.
    std::weak_ptr<framework::App> handle = app.weak_from_this();
    auto on_chunk = [&](std::size_t length, std::optional<std::uint64_t> total) {
        count += length;
        const double progress =
            (total && *total != 0) ? static_cast<double>(count) / static_cast<double>(*total) * 100.0 : 0.0;
        app.spawn([handle, service = service, progress, count = count, total] {
            if (auto a = handle.lock()) record_download_progress(*a, *service, progress, count, total);
        });
    };
    auto on_finished = [] { framework::log::info(kUpdateFlowTarget, "[Update] Download finished callback"); };
    auto outcome = download(config->updater, *release, on_chunk, on_finished);
    if (!outcome) {
        framework::log::error(kUpdateFlowTarget, "[Update] Download failed: " + outcome.error());
        {
            auto s = service->status.lock();
            s->downloading = false;
            s->error = outcome.error();
            s->error_step = kDownloadStep;
        }
        publish_update_status(app, *service);
        return base::failure(outcome.error());
    }
    const std::uint64_t n = outcome->size();
    *pending->installer.lock() = std::move(*outcome);
    {
        auto s = service->status.lock();
        s->downloading = false;
        s->downloaded = true;
        s->progress = 100;
        s->downloaded_bytes = n;
        s->total_bytes = n;
        s->error.reset();
        s->error_step.reset();
    }
    publish_update_status(app, *service);
    framework::log::info(kUpdateFlowTarget, fmt::format("[Update] Download completed successfully ({} bytes, {:.1f} MB)", n,
                                   static_cast<double>(n) / 1048576.0));
    return {};
}

base::Result<void> install_downloaded_update(framework::App& app) {
    auto [service, pending, config] = parts_of(app);
    {
        auto s = service->status.lock();
        if (!s->downloaded) {
            framework::log::warn(kUpdateFlowTarget, fmt::format("[Update] install_update called but no update downloaded (available={}, "
                                           "downloading={})",
                                           s->available, s->downloading));
            return base::failure("No update downloaded");
        }
    }
    auto release = pending->update.snapshot();
    if (!release) return base::failure("No pending update");
    auto bytes = pending->installer.snapshot();
    if (!bytes) return base::failure("No downloaded bytes");
    if (auto newer = check_not_downgrade(*release, config->current_version); !newer) return base::failure(newer.error());
    framework::log::info(kUpdateFlowTarget, fmt::format("[Update] Installing update v{} ({} bytes)...", release->version, bytes->size()));

    InstallSpec spec{config->install_folder_parent, config->installer_args,
                                         config->release_instance};
    auto started = install(*release, *bytes, spec, *app.platform().processes);
    if (!started) {
        framework::log::error(kUpdateFlowTarget, "[Update] Install failed: " + started.error());
        return base::failure(started.error());
    }
    // The badge goes only now that the installer runs: a failed install keeps it.
    show_update_in_tray(app, false, false, std::nullopt);
    framework::log::info(kUpdateFlowTarget, "[Update] Install successful, restarting app...");
    app.request_exit(0);
    return {};
}

void check_and_download_update(framework::App& app) {
    auto result = check_for_updates(app);
    if (!result) {
        framework::log::error(kUpdateFlowTarget, "[Update] Silent check failed: " + result.error());
        return;
    }
    if (!result->available) {
        framework::log::info(kUpdateFlowTarget, "[Update] No update available");
        return;
    }
    const std::string offered = result->version.value_or("?");
    const std::string running = parts_of(app).config->current_version;
    if (cmp_version(offered, running) < 0) {
        framework::log::warn(kUpdateFlowTarget, fmt::format("[Update] Server reports v{} but current is v{} \xE2\x80\x94 refusing silent "
                                       "downgrade",
                                       offered, running));
        return;
    }
    framework::log::info(kUpdateFlowTarget, fmt::format("[Update] Update v{} found, starting silent download...", offered));
    if (auto downloaded = download_pending_update(app); !downloaded) {
        framework::log::error(kUpdateFlowTarget, "[Update] Silent download failed: " + downloaded.error());
    } else {
        framework::log::info(kUpdateFlowTarget, "[Update] Silent download complete \xE2\x80\x94 ready to install via tray menu");
    }
}

void run_schedule_loop(platform::Clock& clock, const std::function<void(bool initial)>& pass,
                       const std::function<bool()>& keep_going) {
    clock.sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(kScheduleStartDelay));
    if (!keep_going()) return;
    pass(true);
    // The timer's first tick is due at once and taken here, so the next one is a period away.
    auto due = clock.steady_now() + kSchedulePeriod;
    while (keep_going()) {
        auto now = clock.steady_now();
        if (now < due) clock.sleep_for(std::chrono::ceil<std::chrono::milliseconds>(due - now));
        if (!keep_going()) return;
        due += kSchedulePeriod;
        pass(false);
    }
}

void remove_stale_installers(framework::App& app) {
    auto config = app.state().try_get<UpdateConfig>();
    if (!config || config->install_folder_parent.empty()) return;
    const auto removed =
        remove_stale_installer_folders(config->install_folder_parent, kStaleInstallerAge);
    if (removed > 0) framework::log::info(kUpdateFlowTarget, fmt::format("[Update] Removed {} old installer folder(s)", removed));
}

void run_update_schedule(const std::shared_ptr<framework::App>& app) {
    std::weak_ptr<framework::App> weak = app;
    auto clock = app->platform().clock;
    framework::spawn_named_thread("update-schedule", [weak, clock] {
        run_schedule_loop(
            *clock,
            [weak](bool initial) {
                auto a = weak.lock();
                if (!a) return;
                if (initial) {
                    remove_stale_installers(*a);
                    framework::log::info(kUpdateFlowTarget, fmt::format("[Update] Running initial update check (after {}s startup delay)",
                                                   kScheduleStartDelay.count()));
                } else {
                    framework::log::info(kUpdateFlowTarget, "[Update] Running periodic update check");
                }
                try {
                    check_and_download_update(*a);
                } catch (const std::exception& e) {
                    framework::log::error(kUpdateFlowTarget, std::string("[Update] Silent check failed: ") + e.what());
                }
            },
            [weak] { return !weak.expired(); });
    });
}

void start_updates(framework::App& app, const std::string& service_base) {
    app.state().manage<PendingUpdate>(std::make_shared<PendingUpdate>());
    auto& env = *app.platform().env;
    auto config = std::make_shared<UpdateConfig>();
    config->service_base = service_base;
    config->current_version = base::kVersion;
    config->updater.pubkey = std::string(config::kUpdaterPublicKey);
#if defined(NIMBREL_TEST_BUILD)
    // Tests sign their releases with a key made at test time; release builds trust only the
    // compiled-in key.
    if (auto key = env.get("NIMBREL_TEST_UPDATER_PUBKEY"); key && !key->empty()) config->updater.pubkey = *key;
    config->updater.allow_loopback_http = true;
#endif
    std::weak_ptr<framework::App> weak = app.weak_from_this();
    config->client_id = [weak] {
        auto a = weak.lock();
        auto settings = a ? a->state().try_get<settings::SettingsState>() : nullptr;
        return settings ? settings->snapshot().client_id : std::string();
    };
    config->session_id = [weak]() -> std::optional<std::string> {
        auto a = weak.lock();
        auto auth = a ? a->state().try_get<account::AuthManager>() : nullptr;
        return auth ? account::current_session_id(*auth) : std::nullopt;
    };
    // Never the temporary folder: it may be mounted noexec.
    config->install_folder_parent = platform::local_data_folder(env).value_or(std::filesystem::path());
    if (auto processes = app.platform().processes) {
        config->installer_args = {"--wait-pid", std::to_string(processes->current_pid())};
    }
    if (auto exe = framework::current_executable()) {
        config->installer_args.push_back("--target");
        config->installer_args.push_back(exe->string());
    }
    config->release_instance = [weak] {
        auto a = weak.lock();
        if (auto instance = a ? a->state().try_get<platform::SingleInstance>() : nullptr) instance->release();
    };
    app.state().manage<UpdateConfig>(config);
    app.state().manage<UpdateInstaller>(std::make_shared<UpdateInstaller>(
        UpdateInstaller{[](framework::App& a) { return install_downloaded_update(a); }}));

    framework::log::info(kUpdateFlowTarget, fmt::format("[Update] Scheduling periodic checks: first in {}s, then every {}s ({}min)",
                                   kScheduleStartDelay.count(), kSchedulePeriod.count(), kSchedulePeriod.count() / 60));
#if defined(NIMBREL_TEST_BUILD)
    // End-to-end tests that drive the update card keep the schedule's silent pass out of it.
    if (env.get("NIMBREL_TEST_UPDATE_SCHEDULE") == std::optional<std::string>("off")) return;
#endif
    run_update_schedule(app.shared_from_this());
}

}  // namespace nimbrel::update
