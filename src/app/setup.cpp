#include "app/setup.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "account/account_commands.hpp"
#include "account/auth_manager.hpp"
#include "account/session_protection.hpp"
#include "platform/app_folders.hpp"
#include "app/crash/crash_recovery.hpp"
#include "app/crash/crash_report_upload.hpp"
#include "framework/engine_observer.hpp"
#include "app/crash/module_table.hpp"
#include "app/crash/native_crash.hpp"
#include "app/crash/orphan_processes.hpp"
#include "app/crash/panic_hook.hpp"
#include "app/crash/repair_mode.hpp"
#include "app/hotkeys/hotkey_service.hpp"
#include "translate/handler.hpp"
#include "app/language_commands/language_commands.hpp"
#include "i18n/localize.hpp"
#include "app/logging/init_logging.hpp"
#include "app/panel/main_panel.hpp"
#include "base/private_files.hpp"
#include "settings/settings.hpp"
#include "settings/settings_file.hpp"
#include "app/shell_windows.hpp"
#include "app/startup/startup_trace.hpp"
#include "app/tray/tray.hpp"
#include "app/webview_wiring.hpp"
#include "capture/area_selection.hpp"
#include "capture/screen_grab.hpp"
#include "capture/screenshot_data.hpp"
#include "capture/screenshot_editor.hpp"
#include "app/panel/preview_window.hpp"
#include "capture/scroll_capture.hpp"
#include "capture/scroll_capture_commands.hpp"
#include "capture/input_overlay/input_overlay.hpp"
#include "capture/recording/recording_commands.hpp"
#include "clipboard/clip_database.hpp"
#include "clipboard/clip_images.hpp"
#include "clipboard/clip_text_index.hpp"
#include "clipboard/clipboard_monitor.hpp"
#include "base/identity.hpp"
#include "config/service_base.hpp"
#include "diagnostics/tracker.hpp"
#include "framework/deep_link_service.hpp"
#include "framework/log.hpp"
#include "framework/named_thread.hpp"
#include "ocr/ocr_commands.hpp"
#include "sync/sync_commands.hpp"
#include "update/update_flow.hpp"
#include "update/update_status.hpp"

namespace nimbrel::app {
namespace {

// Whether a file can be created in the folder: a read-only mount or folder is found here rather
// than at the first of many writes that would fail later. The system's reason when it cannot.
base::Result<void> check_folder_writable(const std::filesystem::path& folder) {
    std::string probe = (folder / ".write-test-XXXXXX").string();
    int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) return base::failure(std::strerror(errno));
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

}  // namespace

void report_unusable_data_folder(const DataFolderUnusable& error, platform::MessageBoxes* boxes) {
    framework::log::error("nimbrel_lib", "[App] The data folder " + error.folder().string() +
                                  " cannot be written: " + error.reason());
    // No text of the locale documents fits; the title is the start-up problem's.
    const std::string body = "Nimbrel cannot start: its data folder cannot be written.\n\nFolder: " +
                             error.folder().string() + "\nTechnical details: " + error.reason() +
                             "\n\nMake the folder writable (check its owner and permissions, and that its disk is "
                             "mounted read-write and has free space), then start Nimbrel again.\n\nClick \"OK\" to "
                             "exit Nimbrel.";
    const auto title = i18n::localize("winNativeDialog.crashRecovery.title");
    if (boxes != nullptr) {
        boxes->show(title, body, platform::MessageIcon::Error, platform::MessageButtons::Ok);
    } else {
        std::fprintf(stderr, "%s\n\n%s\n", title.c_str(), body.c_str());
    }
}

namespace {

// The log folder gets the file log; without one the program still runs and logs to stderr.
void start_file_logging(framework::App& app, const std::filesystem::path& log_dir) {
    auto& env = *app.platform().env;
    try {
        LoggingOptions options;
        options.filter = env.get("NIMBREL_LOG");
        auto clock = app.platform().clock;
        options.now_micros = [clock] { return clock->now_micros(); };
        auto guard = init_logging(log_dir, base::kVersion, options);
        app.state().manage<FileLogGuard>(std::shared_ptr<FileLogGuard>(std::move(guard)));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[App] failed to init file logger: %s\n", e.what());
    }
}

// The roaming data folder: required, private and writable.
std::filesystem::path prepare_roaming_folder(const platform::Environment& env, const std::filesystem::path& log_dir) {
    auto roaming = platform::roaming_data_folder(env);
    if (!roaming) throw SetupError("unknown path: neither XDG_DATA_HOME nor HOME is set");
    if (auto ec = base::make_private_folder(*roaming)) throw DataFolderUnusable(*roaming, ec.message());
    if (auto writable = check_folder_writable(*roaming); !writable) throw DataFolderUnusable(*roaming, writable.error());
    // Files an earlier version (or a loose umask) left readable by others are closed off; the
    // browser profile's insides are WebKit's, closed off by its folder.
    base::tighten_private_tree(*roaming, {"webkit"});
    if (log_dir.parent_path() != *roaming) base::tighten_private_tree(log_dir);
    return *roaming;
}

// Crash recovery, before the database and the web engine exist.
void recover_from_earlier_crashes(framework::App& app, const std::filesystem::path& roaming,
                                  const std::filesystem::path& local) {
    CrashRecoveryServices recovery;
    recovery.message_boxes = app.platform().message_boxes.get();
    recovery.clock = app.platform().clock.get();
    auto table = app.platform().process_table;
    recovery.kill_orphans = [table](const std::filesystem::path& profile) -> std::uint64_t {
        return table ? kill_orphan_webkit_processes(*table, profile) : 0;
    };
    recovery.relaunch_in_repair_mode = [] { relaunch_in_repair_mode(); };
    run_crash_recovery(roaming, local, recovery);
}

// The clip database, before the settings; start-up cannot go on without it.
void open_clip_database(framework::App& app, const std::filesystem::path& roaming) {
    try {
        // Created 0600 before SQLite opens it: its journal and WAL files take its mode.
        (void)base::make_private_file(roaming / "nimbrel.db");
        auto pool = clipboard::open_database(roaming / "nimbrel.db", app.platform().clock);
        auto db = std::make_shared<clipboard::DbState>(pool, app.platform().clock);
        // The sync keeps its cursors and device id in the same file, in a table of its own.
        sync::open_sync_state(*db);
        app.state().manage<clipboard::DbState>(db);
        // Clips stored before the search's text index existed are indexed once start-up is over.
        clipboard::start_text_index_build(db, std::chrono::seconds(15));
    } catch (const std::exception& e) {
        throw SetupError(e.what());
    }
}

// Settings, written on first run.
void load_app_settings(framework::App& app, const std::filesystem::path& roaming) {
    std::error_code meta_ec;
    bool existed = std::filesystem::exists(roaming / "settings.json", meta_ec) && !meta_ec;
    settings::Settings settings = settings::load_settings(roaming);
    // Native texts follow the stored language from here on; commands reach the same state.
    i18n::process_i18n()->apply_locale(settings.language);
    app.state().manage<i18n::I18nState>(i18n::process_i18n());
    follow_language_direction(app);
    if (!existed) (void)settings::save_settings_file(settings, roaming);
    app.state().manage<settings::SettingsState>(std::make_shared<settings::SettingsState>(std::move(settings)));
}

// The account: the stored session (its id sealed under the keyring's key) and no pending sign-in.
std::shared_ptr<account::AuthManager> setup_account(framework::App& app, const std::filesystem::path& roaming,
                                                    const std::string& service_base) {
    auto auth = std::make_shared<account::AuthManager>();
    auth->data_dir = roaming;
    auth->service_base = service_base;
    auth->protector = std::make_shared<account::SessionProtector>(account::keyring_key_store(app.platform().credentials));
    auth->clock = app.platform().clock;
    auth->open_browser = account::open_in_browser;
    // A sign-in's end shows on the account's own tab.
    auth->open_settings = [](framework::App& a) { open_settings(a, 0, "account"); };
    *auth->session.lock() = account::load_auth_session(roaming, *auth->protector);
    app.state().manage<account::AuthManager>(auth);
    account::give_upload_session(app);
    return auth;
}

// Deep links complete a sign-in; links of the first launch were kept for this listener.
void listen_for_deep_links(framework::App& app) {
    app.events().listen(framework::kDeepLinkEvent, [weak = app.weak_from_this()](const nlohmann::json& payload) {
        if (auto a = weak.lock()) account::on_deep_link_event(a, payload);
    });
    if (auto links = app.state().try_get<framework::DeepLinkService>()) {
        if (auto current = links->get_current()) account::on_deep_link_event(app.shared_from_this(), nlohmann::json(*current));
    }
}

// Capture state (empty until a capture or the editor records a picture), the stale temporary
// files of the previous run, the screen tools, the updates and the preview.
void setup_capture_and_updates(framework::App& app, const std::string& service_base) {
    auto& env = *app.platform().env;
    app.state().manage<capture::ScreenshotData>(std::make_shared<capture::ScreenshotData>());
    capture::give_screenshot_calls(app);
    capture::setup_scroll_capture(app);
    capture::setup_screen_recording(app);
    capture::setup_input_overlay(app);

    // Temporary files of the previous run are stale: screenshots, then clip images (the
    // database is their only source).
    capture::clean_screenshots_tmp_dir(env);
    clipboard::cleanup_clip_images(env);

    // The screen tools' selection state and their declared windows' preparations.
    capture::setup_screen_tools(app);

    // The update status the tray and the settings page read, at its initial record.
    app.state().manage<update::UpdateService>(std::make_shared<update::UpdateService>());
    // The pending update and the update schedule (first check 10 s from now).
    update::start_updates(app, service_base);
    panel::setup_preview(app);
    capture::setup_screenshot_editor(app);
}

// The settings window opens shortly after start, unless the user keeps to the tray (and the
// desktop shows the tray icon).
void open_settings_unless_tray_only(framework::App& app) {
    bool tray_only = app.state().try_get<settings::SettingsState>()->snapshot().tray_only;
    tray::check_tray_host_at_start(app, tray_only);
    if (!tray_only) {
        framework::spawn_named_thread("settings-open", [handle = app.shared_from_this()] {
            handle->platform().clock->sleep_for(std::chrono::milliseconds(500));
            open_settings(*handle);
        });
    }
}

// Global hotkeys, from the settings as loaded. Each feature that serves a hotkey sets its action
// here; the capture and translation hotkeys join when their features exist.
void setup_hotkeys_translation_and_ocr(framework::App& app) {
    auto hotkey_service = std::make_shared<hotkeys::HotkeyService>(app.platform().global_shortcuts, app.weak_from_this());
    hotkey_service->set_action(hotkeys::HotkeySlot::Main, hotkeys::on_main_hotkey);
    hotkey_service->set_action(hotkeys::HotkeySlot::Screenshot, capture::on_screenshot_hotkey);
    hotkey_service->set_action(hotkeys::HotkeySlot::Recording, capture::on_recording_hotkey);
    hotkey_service->set_action(hotkeys::HotkeySlot::ScrollCapture, capture::on_scroll_capture_hotkey);
    hotkey_service->set_action(hotkeys::HotkeySlot::TranslateSelection, translate::on_selection_translate_hotkey);
    hotkey_service->set_action(hotkeys::HotkeySlot::TranslateSilent, translate::on_silent_translate_hotkey);
    translate::start_translation(app);
    ocr::start_ocr(app);
    hotkeys::register_startup_hotkeys(*hotkey_service, app.state().try_get<settings::SettingsState>()->snapshot());
    app.state().manage<hotkeys::HotkeyService>(hotkey_service);
}

}  // namespace

void setup_app(framework::App& app) {
    auto& env = *app.platform().env;
    auto log_dir = platform::log_folder(env);
    start_file_logging(app, log_dir);
    startup_mark("logging");

    // Panic hook and crash handlers (start-up installed the handlers already; this call is a
    // no-op then).
    install_panic_hook();
    install_crash_handlers();
    framework::log::info("nimbrel_lib", std::string("[App] Started v") + base::kVersion + " on " + base::kOsName + " " +
                                 base::kArchName + ", logs at " + log_dir.string());

    auto roaming = prepare_roaming_folder(env, log_dir);
    // The local data folder, the roaming one when it cannot be resolved.
    auto local = platform::local_data_folder(env).value_or(roaming);
    recover_from_earlier_crashes(app, roaming, local);
    startup_mark("crash recovery");

    open_clip_database(app, roaming);
    startup_mark("database");

    load_app_settings(app, roaming);
    // Every request to the maker's service goes to one base; a test build without
    // NIMBREL_SERVICE_BASE points at a closed loopback port.
    const auto service_base = config::service_base_from(env.get(config::kServiceBaseVariable));
    auto auth = setup_account(app, roaming, service_base);
    // The usage tracker, for the stored session.
    auto tracker = diagnostics::start_tracker(service_base, account::current_session_id(*auth));
    app.state().manage<diagnostics::Tracker>(tracker);
    listen_for_deep_links(app);

    // Start-up tasks: the launch event, then the crash records of earlier runs.
    app.spawn([tracker] { diagnostics::track_app_launched(*tracker); });
    app.spawn([tracker] { upload_crash_reports(*tracker); });
    // The sync state, the panel's sync trigger and the third start-up task: the session check
    // and the restore of the sync keys.
    sync::start_sync(app);
    startup_mark("settings, account, sync");

    // The engine observer on the windows that exist.
    framework::attach_engine_observers_at_setup(app.windows());
    setup_capture_and_updates(app, service_base);
    startup_mark("capture, updates, preview");
    // The tray menu and icon in the applied language, and the watcher that re-themes it.
    tray::setup_tray(app);
    startup_mark("tray");

    // The panel hides itself when it loses the focus; the clipboard's and the capture's
    // commands reach it through the calls given here.
    panel::attach_main_window_handlers(app);
    panel::give_panel_calls(app);
    open_settings_unless_tray_only(app);

    // The clipboard monitor, once the settings, the tracker and the database exist; with
    // show_on_copy set a recorded copy shows the panel.
    clipboard::start_clipboard_monitor(app.shared_from_this(), [](framework::App& a) { panel::show_main_panel(a); });
    setup_hotkeys_translation_and_ocr(app);

    // Libraries loaded during set-up join the table the crash handler names modules from.
    refresh_crash_module_table();
    startup_mark("set-up done");
    startup_trace_report();

    // The web engine: browser profile, web processes and the windows' views. It starts after
    // crash recovery, so the profile is never repaired under live web processes, and shortly
    // after set-up, so that the tray icon is up before the engine holds the main thread.
    start_webview_engine_later(app, local, kWebEngineStartDelay);
}

}  // namespace nimbrel::app
