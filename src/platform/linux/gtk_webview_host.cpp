#include "platform/linux/gtk_webview_host.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <future>

#include <fmt/format.h>

#include "base/free_heap.hpp"
#include "base/identity.hpp"
#include "base/private_files.hpp"
#include "base/result.hpp"
#include "framework/app.hpp"
#include "framework/log.hpp"
#include "framework/page_bridge_script.hpp"
#include "platform/linux/file_part_stream.hpp"
#include "platform/linux/test_control.hpp"
#include "platform/linux/webview_rules.hpp"
#include "platform/page_call.hpp"

namespace nimbrel::platform::linux_backend {
namespace {

constexpr const char* kGtkWebviewHostTarget = "nimbrel_lib::webview";
// A page call's body is read whole; anything this large is not a call of this program.
constexpr std::size_t kMaxCallBody = 256u * 1024u * 1024u;
// The pages are the program's own and small: a few hundred MiB is far more than they need.
constexpr guint kWebMemoryLimitMiB = 512;
// How long after a window closed (or a capture overlay hid) memory is handed back.
constexpr std::chrono::milliseconds kReleaseDelay{1500};

void respond(WebKitURISchemeRequest* request, SchemeResponse r);

// The stream of the response's body: the part of a file it names, read as WebKit asks for it, or
// the bytes it holds (taken over, not copied). Nothing when the file cannot be opened any more.
GInputStream* body_stream(SchemeResponse& r, gint64& length) {
    if (r.file) {
        auto part = open_file_part_stream(r.file->path, r.file->offset, r.file->length);
        if (!part) {
            framework::log::warn(kGtkWebviewHostTarget,
                                 fmt::format("[WebView] local file could not be opened for its answer: {}", part.error()));
            return nullptr;
        }
        length = static_cast<gint64>(r.file->length);
        return *part;
    }
    auto* body = new std::vector<std::uint8_t>(std::move(r.body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); },
                                               body);
    length = static_cast<gint64>(body->size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    return stream;
}

void respond(WebKitURISchemeRequest* request, SchemeResponse r) {
    gint64 length = 0;
    GInputStream* stream = body_stream(r, length);
    if (stream == nullptr) {
        SchemeResponse missing;
        missing.status = 404;
        for (auto& header : r.headers) {
            if (header.first.rfind("Access-Control-", 0) == 0) missing.headers.push_back(std::move(header));
        }
        respond(request, std::move(missing));
        return;
    }
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
    if (!r.content_type.empty()) webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : r.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

SchemeResponse json_text_response(int status, const std::string& text) {
    SchemeResponse r;
    r.status = status;
    r.content_type = "application/json";
    r.body.assign(text.begin(), text.end());
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
}

SchemeResponse json_response(int status, const nlohmann::json& value) {
    return json_text_response(status, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

SchemeResponse text_response(int status, std::string_view text) {
    SchemeResponse r;
    r.status = status;
    r.content_type = "text/plain";
    r.body.assign(text.begin(), text.end());
    return r;
}

void add_header_if_missing(SchemeResponse& response, std::string_view name, std::string value) {
    for (const auto& [n, v] : response.headers) {
        if (g_ascii_strcasecmp(n.c_str(), std::string(name).c_str()) == 0) return;
    }
    response.headers.emplace_back(std::string(name), std::move(value));
}

bool read_stream(GInputStream* in, std::string& out) {
    char buffer[64 * 1024];
    for (;;) {
        GError* error = nullptr;
        gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, &error);
        if (n < 0) {
            if (error != nullptr) g_error_free(error);
            return false;
        }
        if (n == 0) return true;
        out.append(buffer, static_cast<std::size_t>(n));
        if (out.size() > kMaxCallBody) return false;
    }
}

// The browser profile's folders are the user's alone, like the program's other files.
base::Result<void> make_private_dirs(const std::filesystem::path& dir) {
    if (const auto ec = base::make_private_folder(dir)) {
        return base::failure(fmt::format("cannot create {}: {}", dir.string(), ec.message()));
    }
    return {};
}

// The answer channel of one page call: the request stays referenced until it is answered, and a
// call whose command never answers still gets one when its last reply handle goes away.
struct PendingReply {
    WebKitURISchemeRequest* request = nullptr;
    std::shared_ptr<MainLoop> loop;
    std::atomic<bool> answered{false};

    PendingReply(WebKitURISchemeRequest* r, std::shared_ptr<MainLoop> l) : request(r), loop(std::move(l)) {
        g_object_ref(request);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
        WebKitURISchemeRequest* r = request;
        bool done = answered.load();
        auto finish = [r, done] {
            if (!done) respond(r, json_response(500, "the command ended without an answer"));
            g_object_unref(r);
        };
        if (loop->is_main_thread()) {
            finish();
        } else {
            loop->post(finish);
        }
    }
};

framework::Reply make_reply(const std::shared_ptr<PendingReply>& pending) {
    return framework::Reply::with_text_sender([pending](bool ok, std::string text) {
        pending->answered = true;
        WebKitURISchemeRequest* r = pending->request;
        g_object_ref(r);
        auto finish = [r, ok, text = std::move(text)] {
            respond(r, json_text_response(ok ? 200 : 400, text));
            g_object_unref(r);
        };
        if (pending->loop->is_main_thread()) {
            finish();
        } else {
            pending->loop->post(std::move(finish));
        }
    });
}

std::string origin_of(std::string_view uri) {
    UriParts parts;
    if (!split_uri(uri, parts)) return std::string(uri.substr(0, uri.find(':')));
    return parts.scheme + "://" + parts.host;
}

const char* termination_reason(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "terminated";
    }
    return "ended";
}

}  // namespace

GtkWebviewHost::GtkWebviewHost(std::shared_ptr<MainLoop> main_loop, Options options)
    : main_loop_(std::move(main_loop)), options_(std::move(options)) {}

GtkWebviewHost::~GtkWebviewHost() = default;

void GtkWebviewHost::attach(std::weak_ptr<framework::App> app, std::shared_ptr<PageChannel> channel,
                            PageContent content) {
    app_ = std::move(app);
    channel_ = std::move(channel);
    content_ = std::move(content);
#if defined(NIMBREL_TEST_BUILD)
    if (!options_.test_control_socket.empty() && !test_control_) {
        test_control_ = std::make_unique<TestControl>(weak_from_this(), options_.test_control_socket, options_.window_spec);
        test_control_->start();
    }
#endif
}

void GtkWebviewHost::create_declared_windows(std::span<const framework::WindowSpec> specs) {
    for (const auto& spec : specs) {
        if (!spec.create) continue;
        create_window(spec);
    }
}

std::shared_ptr<GtkHostWindow> GtkWebviewHost::create_window(const framework::WindowSpec& spec) {
    for (const auto& w : windows_) {
        if (w->label() == spec.label) throw WebviewError("a window with the label `" + spec.label + "` already exists");
    }
    auto window = std::make_shared<GtkHostWindow>(spec, main_loop_);
    window->create();
    std::weak_ptr<GtkWebviewHost> weak_host = weak_from_this();
    std::weak_ptr<GtkHostWindow> weak_window = window;
    window->on_destroyed([weak_host, weak_window] {
        auto host = weak_host.lock();
        auto w = weak_window.lock();
        if (host && w) host->window_destroyed(w);
    });
    windows_.push_back(window);
    {
        std::lock_guard g(states_mutex_);
        states_.push_back(WindowState{spec.label, window->native_id(), 0, false, 0, {}});
    }
    if (auto app = app_.lock()) app->windows().add(window);
    if (engine_started_) create_view(window);
    if (spec.visible) window->show();
    return window;
}

std::shared_ptr<framework::Window> GtkWebviewHost::build_window(const framework::WindowSpec& spec) {
    if (options_.is_window_label && !options_.is_window_label(spec.label)) throw WebviewError("unknown window label `" + spec.label + "`");
    if (main_loop_->is_main_thread()) return create_window(spec);
    auto promise = std::make_shared<std::promise<std::shared_ptr<framework::Window>>>();
    auto future = promise->get_future();
    main_loop_->post([self = shared_from_this(), spec, promise] {
        try {
            promise->set_value(self->create_window(spec));
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    // The main thread may be busy for a while (set-up, a dialog), but never this long.
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        throw WebviewError("timed out waiting for the main thread to build `" + spec.label + "`");
    }
    return future.get();
}

void GtkWebviewHost::start_engine(const EngineFolders& folders) {
    if (engine_started_) return;
#if defined(NIMBREL_TEST_BUILD)
    if (options_.hold_engine) {
        // The end-to-end tests look at the process tree while the windows exist but the
        // engine does not.
        // The hold ends after a minute at the latest, so a failed test cannot wedge the program.
        engine_held_ = true;
        std::unique_lock lock(hold_mutex_);
        hold_cv_.wait_for(lock, std::chrono::seconds(60), [this] { return released_; });
        engine_held_ = false;
    }
#endif
    for (const auto& dir : {folders.data, folders.cache}) {
        if (auto made = make_private_dirs(dir); !made) throw WebviewError(made.error());
    }

    // One profile for every view: data and cache live only in the program's own folders.
    data_manager_ = webkit_website_data_manager_new("base-data-directory", folders.data.c_str(), "base-cache-directory",
                                                    folders.cache.c_str(), nullptr);
    if (data_manager_ == nullptr) throw WebviewError("cannot create the browser profile");
    // The memory limit the web and network processes work against (WebKit's default is the
    // machine's memory, up to 3 GB): past a third of it they release caches, past half of it they
    // also collect garbage and give back what they can. Never a reason to end a process.
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, kWebMemoryLimitMiB);
    webkit_memory_pressure_settings_set_kill_threshold(pressure, 0);
    webkit_website_data_manager_set_memory_pressure_settings(pressure);
    context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager_,
                                               "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    if (context_ == nullptr) throw WebviewError("cannot create the web context");
    // The pages are local and small: no page cache, little memory cache.
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    std::string app_scheme(kAppScheme);
    std::string asset_scheme(kAssetScheme);
    webkit_web_context_register_uri_scheme(context_, app_scheme.c_str(), on_app_scheme, this, nullptr);
    webkit_web_context_register_uri_scheme(context_, asset_scheme.c_str(), on_asset_scheme, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    for (const auto& scheme : {app_scheme, asset_scheme}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }

#if defined(NIMBREL_TEST_BUILD)
    if (options_.automation) {
        webkit_web_context_set_automation_allowed(context_, TRUE);
        g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
    }
#endif

    engine_started_ = true;
    framework::log::info(kGtkWebviewHostTarget, fmt::format("[WebView] Engine started, profile at {}", folders.data.string()));
    auto windows = windows_;
    for (const auto& w : windows) create_view(w);
}

void GtkWebviewHost::release_engine() {
    std::lock_guard g(hold_mutex_);
    released_ = true;
    hold_cv_.notify_all();
}

void GtkWebviewHost::create_view(const std::shared_ptr<GtkHostWindow>& window) {
    if (!window->alive()) return;
    const auto& spec = window->spec();

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    std::string bootstrap = framework::page_bootstrap_script(spec.label, window->opaque_fallback());
    WebKitUserScript* script =
        webkit_user_script_new(bootstrap.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);

    bool test_build = false;
#if defined(NIMBREL_TEST_BUILD)
    test_build = true;
#endif
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "javascript-can-open-windows-automatically", FALSE, "enable-developer-extras", test_build ? TRUE : FALSE,
        "enable-write-console-messages-to-stdout", test_build ? TRUE : FALSE, nullptr);
    // (Neither rule applies under WebDriver, whose screenshots never answer from views drawn
    // without acceleration.)
    const auto& accelerated = options_.accelerated_windows;
    if (!options_.automation && std::find(accelerated.begin(), accelerated.end(), spec.label) == accelerated.end()) {
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }

    // Without a compositing manager the engine's accelerated frames reach the screen only when
    // something else makes it draw: a new window stays blank and a part that another window
    // covered stays grey until the window is activated. Drawn by the toolkit instead, every
    // exposed part is painted at once.
    if (!options_.automation && !gdk_screen_is_composited(gtk_widget_get_screen(window->widget()))) {
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }

    // Related views share one web process; the first view that still exists is the relation.
    WebKitWebView* related = nullptr;
    if (!options_.separate_processes && !views_.empty()) related = views_.begin()->second.view;
    gboolean automation = options_.automation ? TRUE : FALSE;
    WebKitWebView* view = nullptr;
    if (related != nullptr) {
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", ucm,
                                            "settings", settings, "is-controlled-by-automation", automation, nullptr));
    } else {
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", ucm,
                                            "settings", settings, "is-controlled-by-automation", automation, nullptr));
    }
    g_object_unref(ucm);
    g_object_unref(settings);

    if (window->transparent()) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    } else if (spec.background_rgb) {
        // Until the page paints, the view shows its theme's background instead of white.
        auto rgb = *spec.background_rgb;
        GdkRGBA background{((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, 1.0};
        webkit_web_view_set_background_color(view, &background);
    }
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

    ViewId id = next_view_++;
    views_[id] = ViewEntry{id, window, view};
    {
        std::lock_guard g(states_mutex_);
        for (auto& s : states_) {
            if (s.label == spec.label) s.view = id;
        }
    }
    window->attach_view(GTK_WIDGET(view));
    webkit_web_view_load_uri(view, app_page_uri(spec.url).c_str());
}

void GtkWebviewHost::release_memory() {
    if (release_pending_.exchange(true)) return;
    // A moment after the window went: its page's resources are dead by then, and whatever still
    // uses the heap (a confirm writing the clipboard) has finished.
    main_loop_->post_delayed(kReleaseDelay, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->release_pending_ = false;
        if (self->data_manager_ != nullptr) {
            webkit_website_data_manager_clear(self->data_manager_, WEBKIT_WEBSITE_DATA_MEMORY_CACHE, 0, nullptr, nullptr,
                                              nullptr);
        }
        base::give_back_free_heap();
    });
}

void GtkWebviewHost::window_destroyed(const std::shared_ptr<GtkHostWindow>& window) {
    release_memory();
    for (auto it = views_.begin(); it != views_.end();) {
        if (it->second.window == window) {
            if (channel_) channel_->view_gone(it->first);
            it = views_.erase(it);
        } else {
            ++it;
        }
    }
    std::erase(windows_, window);
    {
        std::lock_guard g(states_mutex_);
        std::erase_if(states_, [&](const WindowState& s) { return s.label == window->label(); });
    }
    if (auto app = app_.lock()) {
        // A window rebuilt under the same label must stay registered.
        if (app->windows().get(window->label()) == window) app->windows().remove(window->label());
    }
}

GtkWebviewHost::ViewEntry* GtkWebviewHost::entry_for(WebKitWebView* view) {
    if (view == nullptr) return nullptr;
    for (auto& [id, entry] : views_) {
        if (entry.view == view) return &entry;
    }
    return nullptr;
}

void GtkWebviewHost::update_state(ViewId id, const std::function<void(WindowState&)>& change) {
    if (id == 0) return;
    std::lock_guard g(states_mutex_);
    for (auto& s : states_) {
        if (s.view == id) change(s);
    }
}

std::vector<GtkWebviewHost::WindowState> GtkWebviewHost::window_states() const {
    std::lock_guard g(states_mutex_);
    return states_;
}

void GtkWebviewHost::run_script(ViewId view, std::string script) {
    bool post = false;
    {
        std::lock_guard g(scripts_mutex_);
        scripts_.emplace_back(view, std::move(script));
        if (!drain_posted_) {
            drain_posted_ = true;
            post = true;
        }
    }
    if (post) {
        main_loop_->post([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->drain_scripts();
        });
    }
}

void GtkWebviewHost::drain_scripts() {
    std::deque<std::pair<ViewId, std::string>> batch;
    {
        std::lock_guard g(scripts_mutex_);
        batch.swap(scripts_);
        drain_posted_ = false;
    }
    for (auto& [id, script] : batch) {
        auto it = views_.find(id);
        if (it == views_.end()) continue;
        webkit_web_view_evaluate_javascript(it->second.view, script.c_str(), static_cast<gssize>(script.size()),
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
    }
}

void GtkWebviewHost::evaluate_in_window(const std::string& label, const std::string& body,
                                        std::function<void(bool ok, nlohmann::json value)> done) {
    WebKitWebView* view = nullptr;
    for (auto& [id, entry] : views_) {
        if (entry.window->label() == label) view = entry.view;
    }
    if (view == nullptr) {
        done(false, "no view for the window `" + label + "`");
        return;
    }
    using Done = std::function<void(bool, nlohmann::json)>;
    auto* holder = new Done(std::move(done));
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Done> cb(static_cast<Done*>(data));
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value == nullptr) {
                std::string text = error != nullptr ? error->message : "the script failed";
                if (error != nullptr) g_error_free(error);
                (*cb)(false, text);
                return;
            }
            nlohmann::json json = nullptr;
            if (!jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
                if (gchar* text = jsc_value_to_json(value, 0)) {
                    json = nlohmann::json::parse(text, nullptr, false);
                    if (json.is_discarded()) json = nullptr;
                    g_free(text);
                }
            }
            g_object_unref(value);
            (*cb)(true, std::move(json));
        },
        holder);
}

// --- schemes ------------------------------------------------------------------------------

void GtkWebviewHost::on_app_scheme(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<GtkWebviewHost*>(self)->handle_app_request(request);
}

void GtkWebviewHost::on_asset_scheme(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<GtkWebviewHost*>(self)->handle_asset_request(request);
}

void GtkWebviewHost::handle_app_request(WebKitURISchemeRequest* request) {
    const gchar* uri = webkit_uri_scheme_request_get_uri(request);
    UriParts parts;
    if (uri == nullptr || !split_uri(uri, parts) || parts.host != kSchemeHost) {
        respond(request, text_response(404, "not found"));
        return;
    }
    const gchar* raw_path = webkit_uri_scheme_request_get_path(request);
    std::string path = raw_path != nullptr ? raw_path : "/";
    if (path.starts_with(framework::kIpcPathPrefix)) {
        auto command = ipc_command(path);
        if (!command) {
            respond(request, json_response(400, "invalid command name"));
            return;
        }
        handle_page_call(request, *command);
        return;
    }
    if (!content_.serve_page) {
        respond(request, text_response(404, "asset not found: " + path));
        return;
    }
    respond(request, content_.serve_page(path));
}

void GtkWebviewHost::handle_page_call(WebKitURISchemeRequest* request, const std::string& command) {
    const gchar* method = webkit_uri_scheme_request_get_http_method(request);
    if (method == nullptr || std::string_view(method) != "POST") {
        respond(request, json_response(405, "page calls are posted"));
        return;
    }
    // The calling window is the view that sent the request; the page cannot name another.
    ViewEntry* entry = entry_for(webkit_uri_scheme_request_get_web_view(request));
    if (entry == nullptr) {
        respond(request, json_response(403, "calls are accepted only from the program's windows"));
        return;
    }
    const gchar* current = webkit_web_view_get_uri(entry->view);
    if (current == nullptr || !is_app_origin_uri(current)) {
        respond(request, json_response(403, "calls are accepted only from the program's own pages"));
        return;
    }

    std::string body;
    if (GInputStream* in = webkit_uri_scheme_request_get_http_body(request)) {
        bool ok = read_stream(in, body);
        g_object_unref(in);
        if (!ok) {
            respond(request, json_response(400, "the call's arguments could not be read"));
            return;
        }
    }
    nlohmann::json args = nlohmann::json::object();
    if (!body.empty()) {
        args = nlohmann::json::parse(body, nullptr, false);
        if (args.is_discarded() || !args.is_object()) {
            respond(request, json_response(400, "invalid args for command `" + command +
                                                    "`: the arguments must be one JSON object"));
            return;
        }
    }
    if (!channel_) {
        respond(request, json_response(503, "the program is not ready"));
        return;
    }
    auto pending = std::make_shared<PendingReply>(request, main_loop_);
    PageCall call{command, std::move(args), entry->window->label(), entry->id, make_reply(pending)};
    pending.reset();
    channel_->page_call(std::move(call));
}

void GtkWebviewHost::handle_asset_request(WebKitURISchemeRequest* request) {
    const gchar* uri = webkit_uri_scheme_request_get_uri(request);
    UriParts parts;
    if (uri == nullptr || !split_uri(uri, parts) || parts.host != kSchemeHost) {
        respond(request, text_response(404, "not found"));
        return;
    }
    // Local files go only to the program's own pages.
    ViewEntry* entry = entry_for(webkit_uri_scheme_request_get_web_view(request));
    const gchar* current = entry != nullptr ? webkit_web_view_get_uri(entry->view) : nullptr;
    if (current == nullptr || !is_app_origin_uri(current)) {
        respond(request, text_response(403, "forbidden"));
        return;
    }
    std::optional<std::string> range;
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        if (const char* value = soup_message_headers_get_one(headers, "Range")) range = value;
    }
    const gchar* raw_path = webkit_uri_scheme_request_get_path(request);
    std::string path = raw_path != nullptr ? raw_path : "/";
    SchemeResponse response = content_.serve_local_file
                                  ? content_.serve_local_file(path, range ? std::optional<std::string_view>(*range)
                                                                          : std::nullopt)
                                  : text_response(404, "not found");
    // Pages draw local images into canvases and export them, and read ranges: that needs a CORS
    // answer. A header given twice would void it, so only missing ones are added.
    add_header_if_missing(response, "Access-Control-Allow-Origin", std::string(kAppOrigin));
    add_header_if_missing(response, "Access-Control-Expose-Headers", "Content-Range, Accept-Ranges, Content-Length");
    respond(request, std::move(response));
}

// --- view signals -------------------------------------------------------------------------

gboolean GtkWebviewHost::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer self) {
    auto* host = static_cast<GtkWebviewHost*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // Nothing is downloaded: a response the view cannot show is dropped.
        auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_mime_type_supported(response_decision)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const gchar* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string uri = target != nullptr ? target : "";
    bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    if (!new_window && navigation_allowed(uri)) return FALSE;

    // Other origins never load in the program's windows; links go to the user's browser.
    webkit_policy_decision_ignore(decision);
    std::string label;
    if (auto* entry = host->entry_for(view)) label = entry->window->label();
    if (opens_externally(uri) && webkit_navigation_action_is_user_gesture(action)) {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
            framework::log::warn(kGtkWebviewHostTarget, fmt::format("[WebView] cannot open {} in the browser: {}", origin_of(uri),
                                           error != nullptr ? error->message : "unknown error"));
            if (error != nullptr) g_error_free(error);
        }
    } else {
        framework::log::info(kGtkWebviewHostTarget, fmt::format("[WebView] refused navigation of {} to {}", label, origin_of(uri)));
    }
    return TRUE;
}

void GtkWebviewHost::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* host = static_cast<GtkWebviewHost*>(self);
    auto* entry = host->entry_for(view);
    if (entry == nullptr) return;
    ViewId id = entry->id;
    if (event == WEBKIT_LOAD_COMMITTED) {
        // A new document: the listeners of the old one are gone with it.
        if (host->channel_) host->channel_->page_reset(id);
        const gchar* uri = webkit_web_view_get_uri(view);
        host->update_state(id, [&](WindowState& s) {
            s.loaded = false;
            s.uri = uri != nullptr ? uri : "";
        });
    } else if (event == WEBKIT_LOAD_FINISHED) {
        int status = 0;
        if (WebKitWebResource* resource = webkit_web_view_get_main_resource(view)) {
            if (WebKitURIResponse* response = webkit_web_resource_get_response(resource)) {
                status = static_cast<int>(webkit_uri_response_get_status_code(response));
            }
        }
        host->update_state(id, [&](WindowState& s) {
            s.loaded = true;
            s.status = status;
        });
    }
}

void GtkWebviewHost::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                               gpointer self) {
    auto* host = static_cast<GtkWebviewHost*>(self);
    std::string label;
    if (auto* entry = host->entry_for(view)) label = entry->window->label();
    framework::log::warn(kGtkWebviewHostTarget, fmt::format("[WebView] web process of window {} {}", label, termination_reason(reason)));
}

#if defined(NIMBREL_TEST_BUILD)
void GtkWebviewHost::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, base::kProductName);
    webkit_application_info_set_version(info, base::kVersionMajor, base::kVersionMinor, base::kVersionPatch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

WebKitWebView* GtkWebviewHost::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
    // WebDriver opens a browsing context of its own at the start of a session. It is no window of
    // the program: it has no label, so the bridge refuses its calls; tests switch to the
    // program's windows by handle.
    auto* host = static_cast<GtkWebviewHost*>(self);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", host->context_,
                                              "is-controlled-by-automation", TRUE, nullptr));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
    return view;
}
#endif

}  // namespace nimbrel::platform::linux_backend
