// The program's entry: one call of the start-up spine on the Linux platform.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_folders.hpp"
#include "app/application.hpp"
#include "app/deep_links.hpp"
#include "app/i18n/localize.hpp"
#include "app/startup/startup.hpp"
#include "framework/log.hpp"
#include "platform/linux/linux_platform.hpp"
#include "platform/linux/unix_socket_single_instance.hpp"
#include "platform/linux/webkit_engine_probe.hpp"
#include "platform/linux/x11_server_time.hpp"
#include "platform/linux/x_error_handlers.hpp"

namespace {

// The X display went away: the session is over. Do the clean-exit work without GTK.
void on_display_lost() {
    if (auto app = nimbrel::app::running_application()) app->deliver_exit_event();
    nimbrel::log::flush();
}

bool file_exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace nimbrel;
    std::vector<std::string> args(argv, argv + argc);
    auto platform = platform::linux_backend::make_linux_platform();
    // Native texts shown before set-up (dialogs, repair mode) follow the session's language.
    app::i18n::set_system_environment(platform.env);

    app::StartupCalls calls;
    calls.dependencies = app::linux_startup_dependencies(platform::linux_backend::webkit_helper_dir(), file_exists);
    calls.probe_engine = [] {
        std::string reason;
        auto version = platform::linux_backend::probe_webkit_version(reason);
        return app::evaluate_engine_version(version, reason);
    };
    calls.run_repair_mode = [](const std::vector<std::string>&) {
        std::fputs("Nimbrel repair mode is not available in this build.\n", stderr);
        return 0;
    };
    calls.launch_user_time = platform::linux_backend::x11_server_time;
    std::error_code ec;
    calls.working_directory = std::filesystem::current_path(ec).string();
    if (auto local = app::local_data_folder(*platform.env)) {
        calls.single_instance = std::make_shared<platform::linux_backend::UnixSocketSingleInstance>(
            platform::linux_backend::single_instance_folder(platform.env->get("XDG_RUNTIME_DIR"), *local),
            platform.main_loop);
    }
    calls.register_deep_links = [&platform] { app::register_deep_links_at_start(*platform.env); };
    calls.run_application = [&](config::GeneratedContext context) {
        platform::linux_backend::set_display_lost_handler(on_display_lost);
        return app::run_application(platform, std::move(context), calls.single_instance, args);
    };

    int code = app::run(args, platform, calls);
    log::flush();
    std::fflush(nullptr);
    // Detached workers may still run; end without running static destructors under them.
    std::_Exit(code);
}
