#pragma once
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/page_bridge.hpp"
#include "platform/webview_host.hpp"

namespace nimbrel::app {

// Connects the webview host to the application: page calls go through the bridge to the command
// dispatcher and the framework operations, native events reach the pages, and the schemes serve
// the embedded pages and the local files of the scope. Call once, before the windows exist.
std::shared_ptr<framework::PageBridge> connect_webview(const std::shared_ptr<framework::App>& app);

// Creates the declared windows, hidden, before set-up runs. Throws WebviewError.
void create_declared_windows(framework::App& app);

// Starts the engine with its profile in <local data folder>/webkit/{data,cache}. Set-up calls
// it right after crash recovery. Throws WebviewError.
void start_webview_engine(framework::App& app, const std::filesystem::path& local_data_folder);

// The pieces the bridge and the schemes take from other parts of the program, one function each.
platform::SchemeResponse serve_app_page(std::string_view path);
platform::SchemeResponse serve_local_asset(const platform::Environment& env, std::string_view path,
                                           std::optional<std::string_view> range);
bool page_operation_allowed(std::string_view operation, std::string_view window_label);
std::string page_operation_refused_text(std::string_view operation);
nlohmann::json current_deep_links(framework::App& app);
// Hands a second launch's arguments to the deep-link service.
void hand_launch_to_deep_links(framework::App& app, const std::vector<std::string>& args);

}  // namespace nimbrel::app
