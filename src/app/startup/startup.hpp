#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/startup/startup_dependencies.hpp"
#include "config/generated_context.hpp"
#include "platform/platform.hpp"
#include "platform/single_instance.hpp"

namespace nimbrel::app {

// What start-up calls outside its own steps. Each is injected so the order of the steps can be
// tested with fakes; the program passes the real ones.
struct StartupCalls {
    // Computes and caches the OS build text crash records use.
    std::function<void()> cached_os_build;
    // Repair mode for --repair / --repair-full; returns the process exit code.
    std::function<int(const std::vector<std::string>& args)> run_repair_mode;
    std::function<void()> install_crash_handlers;
    std::vector<StartupDependency> dependencies;
    std::function<EngineProbeResult()> probe_engine;
    // Shows the engine health dialog for the failure reason (absent: no dialog).
    std::function<void(const std::string& reason)> show_engine_health_dialog;
    std::shared_ptr<platform::SingleInstance> single_instance;
    // Makes the desktop hand "nimbrel:" links to this executable (after the single instance).
    std::function<void()> register_deep_links;
    // X server time of this launch, handed to a running instance.
    std::function<std::uint32_t()> launch_user_time;
    std::string working_directory;
    // Builds the application from the configuration and runs its event loop; returns the exit code.
    std::function<int(config::GeneratedContext)> run_application;
};

// The spine of the process: --version and --help (printed to standard output; nothing else
// happens, no instance is started or signalled), repair switches, log folder, crash handlers, dependency warning,
// engine probe, single instance, configuration, then the application. Returns the exit code.
int run(const std::vector<std::string>& args, platform::Platform& platform, StartupCalls& calls);

// True for an argument that is exactly a repair switch.
bool is_repair_switch(const std::string& arg);

// The switches that only print: the first argument (after the program path) that is exactly one
// of --version, --help, --repair or --repair-full decides what the process does.
enum class CommandLineSwitch { None, Repair, Version, Help };
CommandLineSwitch first_switch(const std::vector<std::string>& args);
// "Nimbrel 0.19.74" and a line feed.
std::string version_text();
// The usage line and the options, each with what it does.
std::string help_text();

}  // namespace nimbrel::app
