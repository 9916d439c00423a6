#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "platform/linux/gtk_host_window.hpp"
#include "platform/linux/webview_host_options.hpp"
#include "platform/main_loop.hpp"
#include "platform/webview_host.hpp"

namespace nimbrel::platform::linux_backend {

class TestControl;

// The windows and web views of the program on GTK3 and WebKitGTK: one web context over one
// website data manager (the browser profile), the application scheme (pages and page calls)
// and the asset scheme (local files), and the delivery of native events into pages.
class GtkWebviewHost final : public WebviewHost, public std::enable_shared_from_this<GtkWebviewHost> {
public:
    using Options = WebviewHostOptions;

    GtkWebviewHost(std::shared_ptr<MainLoop> main_loop, Options options);
    ~GtkWebviewHost() override;

    void attach(std::weak_ptr<framework::App> app, std::shared_ptr<PageChannel> channel, PageContent content) override;
    void create_declared_windows(std::span<const framework::WindowSpec> specs) override;
    void start_engine(const EngineFolders& folders) override;
    bool engine_started() const override { return engine_started_.load(); }
    std::shared_ptr<framework::Window> build_window(const framework::WindowSpec& spec) override;
    void run_script(ViewId view, std::string script) override;
    void release_memory() override;

    // What a view shows right now, for the test channel and diagnostics. Any thread.
    struct WindowState {
        std::string label;
        std::uint64_t xid = 0;
        ViewId view = 0;
        bool loaded = false;
        int status = 0;
        std::string uri;
    };
    std::vector<WindowState> window_states() const;

    // Evaluates a script (a function body; it may await) in the view of a window and passes the
    // JSON result or the error text to done. Main thread.
    void evaluate_in_window(const std::string& label, const std::string& body,
                            std::function<void(bool ok, nlohmann::json value)> done);

    const std::shared_ptr<MainLoop>& main_loop() const { return main_loop_; }
    std::weak_ptr<framework::App> app() const { return app_; }

    // Test builds: lets a held engine start.
    void release_engine();
    bool engine_held() const { return engine_held_.load(); }

private:
    struct ViewEntry {
        ViewId id = 0;
        std::shared_ptr<GtkHostWindow> window;
        WebKitWebView* view = nullptr;
    };

    std::shared_ptr<GtkHostWindow> create_window(const framework::WindowSpec& spec);
    void create_view(const std::shared_ptr<GtkHostWindow>& window);
    void window_destroyed(const std::shared_ptr<GtkHostWindow>& window);
    ViewEntry* entry_for(WebKitWebView* view);
    void drain_scripts();
    void update_state(ViewId id, const std::function<void(WindowState&)>& change);

    void handle_app_request(WebKitURISchemeRequest* request);
    void handle_asset_request(WebKitURISchemeRequest* request);
    void handle_page_call(WebKitURISchemeRequest* request, const std::string& command);

    static void on_app_scheme(WebKitURISchemeRequest* request, gpointer self);
    static void on_asset_scheme(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                          gpointer self);
#if defined(NIMBREL_TEST_BUILD)
    static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer self);
    static WebKitWebView* on_automation_create_view(WebKitAutomationSession* session, gpointer self);
#endif

    std::shared_ptr<MainLoop> main_loop_;
    Options options_;
    std::weak_ptr<framework::App> app_;
    std::shared_ptr<PageChannel> channel_;
    PageContent content_;

    // Main thread only.
    WebKitWebsiteDataManager* data_manager_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    WebKitWebView* first_view_ = nullptr;
    std::vector<std::shared_ptr<GtkHostWindow>> windows_;  // creation order
    std::map<ViewId, ViewEntry> views_;
    ViewId next_view_ = 1;
    std::atomic<bool> engine_started_{false};

    // Scripts for pages, run in order on the main thread.
    std::mutex scripts_mutex_;
    std::deque<std::pair<ViewId, std::string>> scripts_;
    bool drain_posted_ = false;

    // A release of memory is waiting (a burst of closed windows asks once).
    std::atomic<bool> release_pending_{false};

    // Window states for other threads.
    mutable std::mutex states_mutex_;
    std::vector<WindowState> states_;

    // Test builds.
    std::unique_ptr<TestControl> test_control_;
    std::mutex hold_mutex_;
    std::condition_variable hold_cv_;
    bool released_ = false;
    std::atomic<bool> engine_held_{false};
};

}  // namespace nimbrel::platform::linux_backend
