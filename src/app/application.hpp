#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "config/generated_context.hpp"
#include "framework/app.hpp"
#include "platform/platform.hpp"
#include "platform/single_instance.hpp"

namespace nimbrel::app {

// A launch handed over by a second process. Its arguments go to the deep-link service and the
// settings window is brought up.
void on_second_instance(framework::App& app, const platform::SecondLaunch& launch);
// The launches that arrived together, in order: every one's arguments go to the deep-link service,
// and the settings window is rebuilt once. A launch within kSecondLaunchBurst of the previous one
// only focuses the window it built.
void on_second_launches(framework::App& app, const std::vector<platform::SecondLaunch>& launches);
inline constexpr std::chrono::milliseconds kSecondLaunchBurst{5000};

// Builds the application from the platform and the configuration and runs its event loop:
// set-up when the loop is ready, termination signals through the clean exit. Returns the code.
// launch_args are this process's arguments (program path first); links among them become the
// deep-link service's current links.
int run_application(platform::Platform platform, config::GeneratedContext context,
                    std::shared_ptr<platform::SingleInstance> single_instance,
                    const std::vector<std::string>& launch_args = {});

// The application while its loop runs (null before and after); for the display-lost path.
std::shared_ptr<framework::App> running_application();

}  // namespace nimbrel::app
