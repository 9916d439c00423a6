#include "app/webview_wiring.hpp"

#include <algorithm>
#include <array>

#include "app/command_table.hpp"
#include "config/declared_windows.hpp"

namespace nimbrel::app {
namespace {

platform::SchemeResponse not_found(std::string_view text) {
    platform::SchemeResponse r;
    r.status = 404;
    r.content_type = "text/plain";
    r.body.assign(text.begin(), text.end());
    return r;
}

}  // namespace

std::shared_ptr<framework::PageBridge> connect_webview(const std::shared_ptr<framework::App>& app) {
    auto host = app->platform().webview;
    if (!host) return nullptr;
    std::weak_ptr<framework::App> weak = app;

    framework::BridgeServices services;
    services.invoke = [](framework::Invocation&& invocation) { return invoke_handler(std::move(invocation)); };
    services.grant_allows = page_operation_allowed;
    services.not_allowed_text = page_operation_refused_text;
    services.deep_link_current = [weak]() -> nlohmann::json {
        auto a = weak.lock();
        return a ? current_deep_links(*a) : nlohmann::json(nullptr);
    };
    std::weak_ptr<platform::WebviewHost> weak_host = host;
    auto bridge = std::make_shared<framework::PageBridge>(
        weak, std::move(services), [weak_host](platform::ViewId view, std::string script) {
            if (auto h = weak_host.lock()) h->run_script(view, std::move(script));
        });

    platform::PageContent content;
    content.serve_page = serve_app_page;
    auto env = app->platform().env;
    content.serve_local_file = [env](std::string_view path, std::optional<std::string_view> range) {
        return serve_local_asset(*env, path, range);
    };
    host->attach(weak, bridge, std::move(content));
    app->events().set_page_sink(bridge);
    return bridge;
}

void create_declared_windows(framework::App& app) {
    if (auto host = app.platform().webview) host->create_declared_windows(config::declared_windows());
}

void start_webview_engine(framework::App& app, const std::filesystem::path& local_data_folder) {
    auto host = app.platform().webview;
    if (!host) return;
    host->start_engine({local_data_folder / "webkit" / "data", local_data_folder / "webkit" / "cache"});
}

// --- pieces that other parts of the program provide -----------------------------------------

platform::SchemeResponse serve_app_page(std::string_view path) {
    // The embedded asset table is not part of the program yet.
    return not_found("asset not found: " + std::string(path));
}

platform::SchemeResponse serve_local_asset(const platform::Environment&, std::string_view,
                                           std::optional<std::string_view>) {
    // The local-file scope is not part of the program yet: nothing is served.
    return not_found("not found");
}

bool page_operation_allowed(std::string_view operation, std::string_view window_label) {
    // Interim grant until the permission grant is part of the program: the windows that may call
    // framework operations, each allowed every operation.
    static constexpr std::array<std::string_view, 13> kWindows = {
        "capture-frame-overlay", "main", "preview", "recording-controls", "recording-overlay",
        "screenshot-editor", "screenshot-overlay", "scroll-capture-controls", "scroll-capture-overlay",
        "settings", "translate-hud", "translate-popup", "video-preview"};
    if (!operation.starts_with("plugin:")) return false;
    return std::find(kWindows.begin(), kWindows.end(), window_label) != kWindows.end();
}

std::string page_operation_refused_text(std::string_view operation) {
    return "Command " + std::string(operation) + " not allowed by ACL";
}

nlohmann::json current_deep_links(framework::App&) { return nullptr; }

void hand_launch_to_deep_links(framework::App&, const std::vector<std::string>&) {}

}  // namespace nimbrel::app
