#include "platform/linux/test_control.hpp"

#if defined(NIMBREL_TEST_BUILD)

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>

#include "base/capture_buffer_count.hpp"
#include "framework/window_spec.hpp"
#include "framework/app.hpp"
#include "framework/log.hpp"
#include "framework/named_thread.hpp"
#include "platform/linux/gtk_webview_host.hpp"

namespace nimbrel::platform::linux_backend {
namespace {

using Json = nlohmann::json;

Json error(std::string text) { return Json{{"ok", false}, {"error", std::move(text)}}; }

// Runs work on the main thread and waits for its answer.
Json on_main(const std::shared_ptr<GtkWebviewHost>& host, std::function<void(std::function<void(Json)>)> work) {
    auto promise = std::make_shared<std::promise<Json>>();
    auto future = promise->get_future();
    host->main_loop()->post([work = std::move(work), promise] {
        auto answered = std::make_shared<std::atomic<bool>>(false);
        work([promise, answered](Json value) {
            if (!answered->exchange(true)) promise->set_value(std::move(value));
        });
    });
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        return error("timed out waiting for the main thread");
    }
    return future.get();
}

// The popup menus the program shows now (the tray's among them): where each sits on the screen
// and, per item, its name, its label and whether the label got the width it asks for.
Json shown_menus() {
    Json menus = Json::array();
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l != nullptr; l = l->next) {
        GtkWidget* top = GTK_WIDGET(l->data);
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(top));
        if (child == nullptr || !GTK_IS_MENU(child) || !gtk_widget_get_mapped(top)) continue;
        int x = 0;
        int y = 0;
        gdk_window_get_origin(gtk_widget_get_window(top), &x, &y);
        Json items = Json::array();
        GList* children = gtk_container_get_children(GTK_CONTAINER(child));
        for (GList* c = children; c != nullptr; c = c->next) {
            GtkWidget* item = GTK_WIDGET(c->data);
            if (!GTK_IS_MENU_ITEM(item) || GTK_IS_SEPARATOR_MENU_ITEM(item)) continue;
            GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
            if (label == nullptr || !GTK_IS_LABEL(label)) continue;
            int natural = 0;
            gtk_widget_get_preferred_width(label, nullptr, &natural);
            items.push_back({{"name", gtk_widget_get_name(item)},
                             {"label", gtk_label_get_text(GTK_LABEL(label))},
                             {"width", gtk_widget_get_allocated_width(label)},
                             {"natural_width", natural}});
        }
        g_list_free(children);
        menus.push_back({{"x", x},
                         {"y", y},
                         {"width", gtk_widget_get_allocated_width(top)},
                         {"height", gtk_widget_get_allocated_height(top)},
                         {"direction", gtk_widget_get_direction(child) == GTK_TEXT_DIR_RTL ? "rtl" : "ltr"},
                         {"items", items}});
    }
    g_list_free(toplevels);
    return menus;
}

}  // namespace

TestControl::TestControl(std::weak_ptr<GtkWebviewHost> host, std::string socket_path, WindowSpecLookup window_spec)
    : host_(std::move(host)), path_(std::move(socket_path)), window_spec_(std::move(window_spec)) {}

TestControl::~TestControl() {
    if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.detach();
}

void TestControl::start() {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path_.size() >= sizeof addr.sun_path) {
        framework::log::error("nimbrel_lib::webview", "[Test] control socket path too long");
        return;
    }
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    ::unlink(path_.c_str());
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 8) != 0) {
        framework::log::error("nimbrel_lib::webview", "[Test] cannot listen on the control socket " + path_);
        return;
    }
    thread_ = std::thread([this] {
        framework::run_thread_start_hooks();
        accept_loop();
    });
}

void TestControl::accept_loop() {
    for (;;) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;
        }
        std::thread([this, fd] {
            framework::run_thread_start_hooks();
            serve(fd);
        }).detach();
    }
}

void TestControl::serve(int fd) {
    std::string buffer;
    char chunk[4096];
    for (;;) {
        auto n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        std::size_t nl;
        while ((nl = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            Json request = Json::parse(line, nullptr, false);
            Json answer = request.is_object() ? handle(request) : error("not a JSON object");
            std::string out = answer.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
            std::size_t done = 0;
            while (done < out.size()) {
                auto w = ::send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
                if (w <= 0) break;
                done += static_cast<std::size_t>(w);
            }
        }
    }
    ::close(fd);
}

Json TestControl::handle(const Json& request) {
    auto host = host_.lock();
    if (!host) return error("the host is gone");
    std::string op = request.value("op", "");

    if (op == "state") {
        Json windows = Json::array();
        for (const auto& s : host->window_states()) {
            windows.push_back({{"label", s.label},
                               {"xid", s.xid},
                               {"view", s.view},
                               {"loaded", s.loaded},
                               {"status", s.status},
                               {"uri", s.uri}});
        }
        return Json{{"ok", true},
                    {"pid", ::getpid()},
                    {"engine_started", host->engine_started()},
                    {"engine_held", host->engine_held()},
                    {"windows", windows}};
    }
    if (op == "release_engine") {
        host->release_engine();
        return Json{{"ok", true}};
    }
    if (op == "emit") {
        auto app = host->app().lock();
        if (!app) return error("no application");
        std::string event = request.value("event", "");
        Json payload = request.contains("payload") ? request["payload"] : Json(nullptr);
        std::string target = request.value("target", "");
        if (target.empty()) {
            app->events().emit(event, payload);
        } else {
            app->events().emit_to(target, event, payload);
        }
        return Json{{"ok", true}};
    }
    if (op == "build") {
        std::string label = request.value("label", "");
        framework::WindowSpec spec;
        if (window_spec_) {
            spec = window_spec_(label);
        } else {
            spec.label = label;
            spec.title = label;
        }
        spec.url = request.value("url", spec.url);
        spec.visible = request.value("visible", false);
        spec.width = request.value("width", spec.width);
        spec.height = request.value("height", spec.height);
        try {
            auto window = host->build_window(spec);
            return Json{{"ok", true}, {"xid", window->native_id()}};
        } catch (const std::exception& e) {
            return error(e.what());
        }
    }
    if (op == "window") {
        std::string label = request.value("label", "");
        std::string action = request.value("action", "");
        return on_main(host, [host, label, action](std::function<void(Json)> done) {
            auto app = host->app().lock();
            auto window = app ? app->windows().get(label) : nullptr;
            if (!window) return done(error("no window `" + label + "`"));
            bool ok = false;
            if (action == "show") ok = window->show();
            else if (action == "hide") ok = window->hide();
            else if (action == "close") ok = window->close();
            else if (action == "focus") ok = window->set_focus(0);
            else return done(error("unknown action " + action));
            done(Json{{"ok", ok}});
        });
    }
    if (op == "eval") {
        std::string label = request.value("label", "");
        std::string script = request.value("script", "");
        return on_main(host, [host, label, script](std::function<void(Json)> done) {
            host->evaluate_in_window(label, script, [done](bool ok, Json value) {
                done(ok ? Json{{"ok", true}, {"value", std::move(value)}} : error(value.is_string() ? value.get<std::string>() : value.dump()));
            });
        });
    }
    if (op == "capture_buffers") {
        return Json{{"ok", true}, {"live", base::CaptureBufferMark::live()}};
    }
    if (op == "menus") {
        return on_main(host, [](std::function<void(Json)> done) { done(Json{{"ok", true}, {"menus", shown_menus()}}); });
    }
    return error("unknown op " + op);
}

}  // namespace nimbrel::platform::linux_backend

#else

namespace nimbrel::platform::linux_backend {

TestControl::TestControl(std::weak_ptr<GtkWebviewHost> host, std::string socket_path, WindowSpecLookup)
    : host_(std::move(host)), path_(std::move(socket_path)) {}
TestControl::~TestControl() = default;
void TestControl::start() {}

}  // namespace nimbrel::platform::linux_backend

#endif
