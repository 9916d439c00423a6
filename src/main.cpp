// The program's entry: one call of the start-up spine on the Linux platform.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/app_folders.hpp"
#include "app/application.hpp"
#include "app/crash/engine_health.hpp"
#include "app/crash/native_crash.hpp"
#include "app/crash/orphan_processes.hpp"
#include "app/crash/os_build.hpp"
#include "app/crash/repair_mode.hpp"
#include "app/deep_links.hpp"
#include "i18n/localize.hpp"
#include "app/startup/startup.hpp"
#include "app/startup/startup_trace.hpp"
#include "config/declared_windows.hpp"
#include "config/embedded_asset_table.hpp"
#include "framework/log.hpp"
#include "ocr/thread_limit.hpp"
#include "base/free_heap.hpp"
#include "platform/linux/linux_platform.hpp"
#include "platform/linux/proc_process_table.hpp"
#include "platform/linux/scripted_message_boxes.hpp"
#include "platform/linux/unix_socket_single_instance.hpp"
#include "platform/linux/webkit_engine_probe.hpp"
#include "platform/linux/x11_server_time.hpp"
#include "platform/linux/x_error_handlers.hpp"

namespace {

// The X display went away: the session is over. Do the clean-exit work without GTK.
void on_display_lost() {
    if (auto app = nimbrel::app::running_application()) app->deliver_exit_event();
    nimbrel::framework::log::flush();
}

bool file_exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

nimbrel::platform::linux_backend::WebviewHostOptions webview_options(const std::vector<std::string>& args) {
    nimbrel::platform::linux_backend::WebviewHostOptions options;
    options.is_window_label = nimbrel::config::is_window_label;
#if defined(NIMBREL_TEST_BUILD)
    // Test builds only: WebDriver starts the program with --automation; the end-to-end tests
    // reach it through the control socket and may hold the engine or split the web processes.
    for (const auto& a : args) {
        if (a == "--automation") options.automation = true;
    }
    if (const char* socket = std::getenv("NIMBREL_TEST_CONTROL")) options.test_control_socket = socket;
    if (const char* hold = std::getenv("NIMBREL_TEST_HOLD_ENGINE")) options.hold_engine = std::string(hold) == "1";
    // The control socket builds a declared window from its record, a run-time one from its page.
    options.window_spec = [](const std::string& label) {
        if (const auto* declared = nimbrel::config::declared_window(label)) return *declared;
        nimbrel::framework::WindowSpec spec;
        spec.label = label;
        spec.title = label;
        for (const auto& r : nimbrel::config::runtime_windows()) {
            if (r.label == label) spec.url = std::string(r.page);
        }
        return spec;
    };
    if (const char* processes = std::getenv("NIMBREL_TEST_WEBVIEW_PROCESSES")) {
        options.separate_processes = std::string(processes) == "separate";
    }
#else
    (void)args;
#endif
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace nimbrel;
    app::startup_mark("main");
    (void)ocr::limit_recognition_threads();
    base::keep_freed_memory_returnable();
    std::vector<std::string> args(argv, argv + argc);
    auto platform = platform::linux_backend::make_linux_platform(webview_options(args));
    app::startup_mark("toolkit");
    // Native texts shown before set-up (dialogs, repair mode) follow the session's language.
    i18n::set_system_environment(platform.env);
#ifdef NIMBREL_TEST_BUILD
    // Tests answer the native dialogs from a script instead of clicking them.
    if (auto script = platform.env->get("NIMBREL_TEST_DIALOG_ANSWERS")) {
        platform.message_boxes = std::make_shared<platform::linux_backend::ScriptedMessageBoxes>(*script);
    }
#endif

    app::StartupCalls calls;
    calls.cached_os_build = [] { (void)app::cached_os_build(); };
    calls.install_crash_handlers = app::install_crash_handlers;
    calls.dependencies = app::linux_startup_dependencies(platform::linux_backend::webkit_helper_dir(), file_exists);
    calls.probe_engine = [&platform] {
        auto version = platform::linux_backend::probe_webkit_version();
#ifdef NIMBREL_TEST_BUILD
        // Tests make the probe fail to reach the health dialog.
        if (auto failure = platform.env->get("NIMBREL_TEST_ENGINE_PROBE_FAILURE")) version = base::failure(*failure);
#else
        (void)platform;
#endif
        return app::evaluate_engine_version(std::move(version));
    };
    calls.show_engine_health_dialog = [&platform](const std::string& reason) {
        app::show_engine_health_dialog(reason, *platform.message_boxes);
    };
    calls.run_repair_mode = [&platform, &calls](const std::vector<std::string>& repair_args) {
        app::RepairServices services;
        services.message_boxes = platform.message_boxes.get();
        services.clock = platform.clock.get();
        services.env = platform.env.get();
        services.own_home = app::own_home_from_user_database;
        // The instance question goes to the same socket a normal start would claim.
        std::shared_ptr<platform::SingleInstance> single_instance = calls.single_instance;
        if (!single_instance) {
            if (auto data = app::repair_data_folder(*platform.env, services.own_home)) {
                single_instance = std::make_shared<platform::linux_backend::UnixSocketSingleInstance>(
                    platform::linux_backend::single_instance_folder(platform.env->get("XDG_RUNTIME_DIR"), *data),
                    platform.main_loop);
            }
        }
        services.single_instance = single_instance.get();
        auto table = platform.process_table;
        services.kill_orphans = [table](const std::filesystem::path& profile) {
            return app::kill_orphan_webkit_processes(*table, profile);
        };
        services.wait_for_exit = platform::linux_backend::wait_for_process_exit;
        return app::run_repair_mode(repair_args, services);
    };
    calls.launch_user_time = platform::linux_backend::x11_server_time;
    std::error_code ec;
    calls.working_directory = std::filesystem::current_path(ec).string();
    if (auto local = platform::local_data_folder(*platform.env)) {
        calls.single_instance = std::make_shared<platform::linux_backend::UnixSocketSingleInstance>(
            platform::linux_backend::single_instance_folder(platform.env->get("XDG_RUNTIME_DIR"), *local),
            platform.main_loop);
    }
    calls.register_deep_links = [&platform] { app::register_deep_links_at_start(*platform.env); };
    calls.run_application = [&](config::GeneratedContext context) {
        context.assets = &config::embedded_asset_table();
        platform::linux_backend::set_display_lost_handler(on_display_lost);
        return app::run_application(platform, std::move(context), calls.single_instance, args);
    };

    int code = app::run(args, platform, calls);
    framework::log::flush();
    std::fflush(nullptr);
    // Detached workers may still run; end without running static destructors under them.
    std::_Exit(code);
}
