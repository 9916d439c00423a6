#include "app/webview_wiring.hpp"

#include "app/command_table.hpp"
#include "app/startup/startup_trace.hpp"
#include "base/private_files.hpp"
#include "config/app_asset_response.hpp"
#include "config/declared_windows.hpp"
#include "config/embedded_asset_table.hpp"
#include "config/local_file_scope.hpp"
#include "config/permission_grant.hpp"
#include "framework/autostart_service.hpp"
#include "framework/command_context.hpp"
#include "framework/deep_link_service.hpp"
#include "framework/panic.hpp"

namespace nimbrel::app {
namespace {

platform::SchemeResponse to_scheme_response(config::AssetResponse&& r) {
    platform::SchemeResponse out{r.status, std::move(r.content_type), std::move(r.body), std::move(r.headers), {}};
    if (r.file) out.file = platform::SchemeResponse::FilePart{std::move(r.file->path), r.file->offset, r.file->length};
    return out;
}

}  // namespace

std::shared_ptr<framework::PageBridge> connect_webview(const std::shared_ptr<framework::App>& app,
                                                       const config::EmbeddedAssetTable* assets) {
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
    services.autostart = [weak](std::string_view operation) -> nlohmann::json {
        auto a = weak.lock();
        return a ? autostart_operation(*a, operation) : nlohmann::json(nullptr);
    };
    std::weak_ptr<platform::WebviewHost> weak_host = host;
    auto bridge = std::make_shared<framework::PageBridge>(
        weak, std::move(services), [weak_host](platform::ViewId view, std::string script) {
            if (auto h = weak_host.lock()) h->run_script(view, std::move(script));
        });

    platform::PageContent content;
    content.serve_page = [assets](std::string_view path) { return serve_app_page(assets, path); };
    // The scope's folders are fixed at start; whether a path lies below them is decided at each
    // request, on the canonical path.
    auto scope = std::make_shared<config::LocalFileScope>(config::LocalFileScope::from_environment(*app->platform().env));
    content.serve_local_file = [scope](std::string_view path, std::optional<std::string_view> range) {
        return to_scheme_response(config::serve_local_file(*scope, path, range));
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
    // The browser profile (cookies, web storage, caches) is the user's alone.
    (void)base::make_private_folder(local_data_folder / "webkit");
    host->start_engine({local_data_folder / "webkit" / "data", local_data_folder / "webkit" / "cache"});
}

void start_webview_engine_later(framework::App& app, std::filesystem::path local_data_folder,
                                std::chrono::milliseconds delay) {
    app.platform().main_loop->post_delayed(delay, [weak = app.weak_from_this(), folder = std::move(local_data_folder)] {
        auto running = weak.lock();
        if (!running) return;
        try {
            start_webview_engine(*running, folder);
        } catch (const std::exception& e) {
            framework::panic(std::string("Failed to setup app: ") + e.what());
        }
        startup_mark("web engine");
    });
}

// --- what the configuration and the services provide ----------------------------------------

platform::SchemeResponse serve_app_page(const config::EmbeddedAssetTable* assets, std::string_view path) {
    if (assets == nullptr) {
        std::string text = "asset not found: " + std::string(path);
        return platform::SchemeResponse{404, "text/plain", {text.begin(), text.end()}, {}, {}};
    }
    return to_scheme_response(config::serve_app_asset(*assets, path));
}

bool page_operation_allowed(std::string_view operation, std::string_view window_label) {
    // The host answers only pages of the application scheme, so every caller is a local page.
    return config::grant_allows(operation, window_label, true);
}

std::string page_operation_refused_text(std::string_view operation) { return config::not_allowed_by_acl_text(operation); }

nlohmann::json autostart_operation(framework::App& app, std::string_view operation) {
    const std::string name = "plugin:autostart|" + std::string(operation);
    auto service = app.state().try_get<framework::AutostartService>();
    if (!service) throw framework::CommandError(framework::operation_not_available_text(name));
    try {
        return service->operation(operation);
    } catch (const framework::AutostartError& e) {
        throw framework::CommandError(e.what());
    }
}

nlohmann::json current_deep_links(framework::App& app) {
    auto links = app.state().try_get<framework::DeepLinkService>();
    if (!links) return nullptr;
    auto current = links->get_current();
    if (!current) return nullptr;
    return *current;
}

}  // namespace nimbrel::app
