#include "app/startup/startup.hpp"

#include <cstdio>
#include <filesystem>

#include "platform/app_folders.hpp"
#include "app/logging/log_cells.hpp"
#include "app/logging/startup_log_line.hpp"
#include "base/private_files.hpp"
#include "base/identity.hpp"
#include "framework/log.hpp"
#include "framework/named_thread.hpp"
#include "framework/panic.hpp"

namespace nimbrel::app {

bool is_repair_switch(const std::string& arg) { return arg == "--repair" || arg == "--repair-full"; }

CommandLineSwitch first_switch(const std::vector<std::string>& args) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (is_repair_switch(args[i])) return CommandLineSwitch::Repair;
        if (args[i] == "--version") return CommandLineSwitch::Version;
        if (args[i] == "--help") return CommandLineSwitch::Help;
    }
    return CommandLineSwitch::None;
}

std::string version_text() { return std::string(base::kProductName) + " " + base::kVersion + "\n"; }

std::string help_text() {
    return std::string("Usage: nimbrel [OPTION]\n"
                       "Clipboard history for X11 desktops. Without an option it starts in the background with\n"
                       "a tray icon, or brings up the settings window of the instance already running.\n"
                       "\n"
                       "Options:\n"
                       "  --repair        back up the clip database and delete the browser profile, after\n"
                       "                  asking; refused while Nimbrel runs\n"
                       "  --repair-full   the same as --repair\n"
                       "  --version       print the name and version, then exit\n"
                       "  --help          print this help, then exit\n");
}

int run(const std::vector<std::string>& args, platform::Platform& platform, StartupCalls& calls) {
    // 1. The OS build text for crash records.
    if (calls.cached_os_build) calls.cached_os_build();

    // 2. Switches: printing ones end here, repair mode before anything has touched the disk.
    switch (first_switch(args)) {
        case CommandLineSwitch::Version:
            std::fputs(version_text().c_str(), stdout);
            return 0;
        case CommandLineSwitch::Help:
            std::fputs(help_text().c_str(), stdout);
            return 0;
        case CommandLineSwitch::Repair:
            return calls.run_repair_mode ? calls.run_repair_mode(args) : 0;
        case CommandLineSwitch::None:
            break;
    }

    // 3-5. Log folder, its crashes folder, the write-once cells.
    auto log_dir = platform::log_folder(*platform.env);
    // The data folder (the log folder's parent) and the log folders are the user's alone.
    if (auto data = platform::local_data_folder(*platform.env)) (void)base::make_private_folder(*data);
    for (const auto& dir : {log_dir, log_dir / "crashes"}) (void)base::make_private_folder(dir);
    log_dir_cell().set(log_dir);
    app_version_cell().set(base::kVersion);

    // 6. Crash handlers.
    if (calls.install_crash_handlers) calls.install_crash_handlers();

    // 7-8. Dependency warning; a missing component never stops the start.
    auto missing = missing_dependencies(calls.dependencies);
    if (!missing.empty()) {
        std::string text = missing_dependencies_box_text(missing);
        std::string line = "[Startup] Missing dependencies: " + text;
        for (std::size_t pos = 0; (pos = line.find('\n', pos)) != std::string::npos;) line.replace(pos, 1, " | ");
        framework::log::warn("nimbrel_lib", line);
        // File logging does not exist yet; keep the warning in the day's file as well.
        write_startup_log_line("WARN ", line);
        platform.message_boxes->show("Nimbrel - Missing Dependencies", text, platform::MessageIcon::Warning,
                                     platform::MessageButtons::Ok);
    }

    // 9-11. Engine probe.
    EngineProbeResult probe = calls.probe_engine ? calls.probe_engine() : EngineProbeResult("unknown");
    if (probe) {
        write_startup_log_line("INFO ", "[Startup] WebKitGTK runtime probe OK (version " + *probe + ")");
    } else {
        write_startup_log_line("ERROR", "[Startup] WebKitGTK runtime probe failed: " + probe.error());
        if (calls.show_engine_health_dialog) calls.show_engine_health_dialog(probe.error());
        return 2;
    }

    // 12. Framework services, single instance first: a second launch hands over and ends here.
    if (calls.single_instance) {
        platform::SecondLaunch launch{args, calls.working_directory,
                                      calls.launch_user_time ? calls.launch_user_time() : 0};
        switch (calls.single_instance->claim_or_forward(launch)) {
            case platform::LaunchClaim::Claimed: break;
            case platform::LaunchClaim::HandedOver: return 0;
            case platform::LaunchClaim::NotHandedOver: {
                // The running instance is stopped or too busy to answer. It still owns the data
                // folder: say so and end without touching anything of it.
                const std::string line =
                    "[Startup] Nimbrel is already running but did not answer; this launch ends without starting";
                std::fputs("Nimbrel is already running but did not answer. Try again in a moment.\n", stderr);
                framework::log::warn("nimbrel_lib", line);
                write_startup_log_line("WARN ", line);
                return 1;
            }
        }
    }
    // 13. Deep links.
    if (calls.register_deep_links) calls.register_deep_links();

    // 14. The configuration, built on its own thread with an 8 MiB stack.
    config::GeneratedContext context;
    bool built = false;
    try {
        framework::run_joined("config", 8u * 1024u * 1024u, [&] {
            try {
                context = config::generated_context();
                built = true;
            } catch (const std::exception&) {
                built = false;
            }
        });
    } catch (const std::system_error& e) {
        framework::panic(std::string("unable to create thread with 8MiB stack: ") + e.what());
    }
    if (!built) {
        std::fputs("generated configuration panicked during creation\n", stderr);
        return 101;
    }

    // 15-16. The application and its event loop.
    return calls.run_application ? calls.run_application(std::move(context)) : 0;
}

}  // namespace nimbrel::app
