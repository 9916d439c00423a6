#include "app/application.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

#include "platform/app_folders.hpp"
#include "app/crash/repair_mode.hpp"
#include "app/run_events.hpp"
#include "app/setup.hpp"
#include "app/shell_windows.hpp"
#include "app/startup/startup_trace.hpp"
#include "app/webview_wiring.hpp"
#include "base/identity.hpp"
#include "config/services_config.hpp"
#include "framework/autostart_service.hpp"
#include "framework/deep_link_registration.hpp"
#include "framework/deep_link_service.hpp"
#include "framework/log.hpp"
#include "framework/panic.hpp"

namespace nimbrel::app {
namespace {
std::mutex g_running_mutex;
std::shared_ptr<framework::App> g_running;
}  // namespace

std::shared_ptr<framework::App> running_application() {
    std::lock_guard g(g_running_mutex);
    return g_running;
}

void on_second_instance(framework::App& app, const platform::SecondLaunch& launch) {
    on_second_launches(app, {launch});
}

namespace {

// When the settings window was last brought up by a second launch.
struct SecondLaunchState {
    std::optional<std::chrono::steady_clock::time_point> last_open;
};

}  // namespace

void on_second_launches(framework::App& app, const std::vector<platform::SecondLaunch>& launches) {
    if (launches.empty()) return;
    // The arguments may carry a one-time sign-in code: count them, never log them.
    auto links = app.state().try_get<framework::DeepLinkService>();
    bool every_launch_a_link = links != nullptr;
    for (const auto& launch : launches) {
        if (links && links->handle_launch(launch.args).empty()) every_launch_a_link = false;
        framework::log::info("nimbrel_lib", "[App] Second launch handed over " + std::to_string(launch.args.size()) +
                                     " argument(s), user time " + std::to_string(launch.user_time));
    }
    // A launch with a link (the browser's way back from a sign-in) leaves the settings window to
    // the link's handler, which opens it on the tab the link concerns: opening it here as well
    // would race with that and could leave the window on its first tab.
    if (every_launch_a_link) return;
    // Launching the program again brings its settings up, focused with the launch's time. A burst
    // of launches (each within a moment of the one before) builds the window once and then only
    // focuses it.
    auto state = app.state().try_get<SecondLaunchState>();
    if (!state) {
        state = std::make_shared<SecondLaunchState>();
        app.state().manage<SecondLaunchState>(state);
    }
    const auto now = app.platform().clock->steady_now();
    const bool in_burst = state->last_open && now - *state->last_open < kSecondLaunchBurst;
    state->last_open = now;
    const auto user_time = launches.back().user_time;
    if (in_burst && app.windows().get("settings")) {
        focus_window(app, "settings", user_time);
        return;
    }
    open_settings(app, user_time);
    // The window took a while to build: the burst is measured from when it is up.
    state->last_open = app.platform().clock->steady_now();
}

int run_application(platform::Platform platform, config::GeneratedContext context,
                    std::shared_ptr<platform::SingleInstance> single_instance,
                    const std::vector<std::string>& launch_args) {
    auto app = std::make_shared<framework::App>(std::move(platform));
    // The deep-link service exists before the loop, as the framework's services do; links of this
    // launch wait as current links for the sign-in listener that set-up attaches.
    auto deep_links = std::make_shared<framework::DeepLinkService>(
        app->events(), std::vector<std::string>{std::string(config::kDeepLinkScheme)});
    deep_links->record_launch(launch_args);
    app->state().manage<framework::DeepLinkService>(deep_links);
    // Autostart: an XDG autostart entry that starts this executable at login. Without a config
    // folder or a known executable the service is absent and the page's calls are refused.
    const auto config_folder = platform::config_home(*app->platform().env);
    const auto executable = framework::current_executable();
    if (config_folder && executable) {
        app->state().manage<framework::AutostartService>(std::make_shared<framework::AutostartService>(
            framework::AutostartEntry{*config_folder / "autostart", std::string(base::kIdentifier) + ".desktop",
                                      base::kProductName, *executable}));
    }
    {
        std::lock_guard g(g_running_mutex);
        g_running = app;
    }
    // The crash-recovery dialog's Yes starts the repair tool for this process.
    set_repair_relauncher([processes = app->platform().processes, single_instance] {
        if (processes) {
            start_repair_process(single_instance.get(), *processes, own_executable_path(),
                                 static_cast<std::uint32_t>(processes->current_pid()));
        }
    });
    std::weak_ptr<framework::App> weak = app;
    app->platform().main_loop->on_terminate_request([weak] {
        if (auto a = weak.lock()) a->request_exit(0);
    });
    // The page bridge and the declared windows exist, hidden, before set-up runs; their views
    // come later, when set-up starts the engine.
    connect_webview(app, context.assets);
    try {
        create_declared_windows(*app);
    } catch (const std::exception& e) {
        framework::panic(std::string("Failed to setup app: ") + e.what());
    }
    startup_mark("windows");
    if (single_instance) {
        // The updater gives the instance up before its installer starts.
        app->state().manage<platform::SingleInstance>(single_instance);
        single_instance->listen([weak](std::vector<platform::SecondLaunch> launches) {
            if (auto a = weak.lock()) on_second_launches(*a, launches);
        });
    }
    int code = app->run(
        [](framework::App& a) {
            try {
                setup_app(a);
            } catch (const DataFolderUnusable& e) {
                // Not a crash: say which folder and why, then end through the clean exit.
                report_unusable_data_folder(e, a.platform().message_boxes.get());
                a.request_exit(1);
            } catch (const std::exception& e) {
                framework::panic(std::string("Failed to setup app: ") + e.what());
            }
        },
        on_run_event);
    framework::log::flush();
    return code;
}

}  // namespace nimbrel::app
