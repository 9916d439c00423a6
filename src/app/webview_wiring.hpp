#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/embedded_asset_table.hpp"
#include "framework/app.hpp"
#include "framework/page_bridge.hpp"
#include "platform/webview_host.hpp"

namespace nimbrel::app {

// Connects the webview host to the application: page calls go through the bridge to the command
// dispatcher and the framework operations, native events reach the pages, and the schemes serve
// the embedded pages (of the table given; none when it is null) and the local files of the scope.
// Call once, before the windows exist.
std::shared_ptr<framework::PageBridge> connect_webview(const std::shared_ptr<framework::App>& app,
                                                       const config::EmbeddedAssetTable* assets);

// Creates the declared windows, hidden, before set-up runs. Throws WebviewError.
void create_declared_windows(framework::App& app);

// Starts the engine with its profile in <local data folder>/webkit/{data,cache}. Throws
// WebviewError.
void start_webview_engine(framework::App& app, const std::filesystem::path& local_data_folder);

// How long after set-up the engine starts: the engine's first view loads the graphics stack, a
// few hundred milliseconds on the main thread, and the tray icon needs a few turns of the main
// loop (its host's replies) before it is painted.
inline constexpr std::chrono::milliseconds kWebEngineStartDelay{250};

// Starts the engine on the main loop once `delay` has passed. The windows made before get their
// views then, the others as they are made. An engine that cannot start ends the program as a
// failed set-up does ("Failed to setup app: <reason>").
void start_webview_engine_later(framework::App& app, std::filesystem::path local_data_folder,
                                std::chrono::milliseconds delay);

// What the schemes and the bridge take from the configuration and the framework's services.
platform::SchemeResponse serve_app_page(const config::EmbeddedAssetTable* assets, std::string_view path);
bool page_operation_allowed(std::string_view operation, std::string_view window_label);
std::string page_operation_refused_text(std::string_view operation);
// One autostart operation ("enable", "disable", "is_enabled") of the managed AutostartService.
// Throws framework::CommandError with the text for the page.
nlohmann::json autostart_operation(framework::App& app, std::string_view operation);
// The deep-link service's current links as JSON (null when there are none).
nlohmann::json current_deep_links(framework::App& app);

}  // namespace nimbrel::app
