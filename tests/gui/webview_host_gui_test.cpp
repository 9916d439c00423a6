// The webview host with real GTK windows and WebKit views, pages served from memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <cstdlib>
#include <map>
#include <thread>

#include "config/declared_windows.hpp"
#include "framework/app.hpp"
#include "framework/invocation.hpp"
#include "framework/page_bridge.hpp"
#include "gui_support.hpp"
#include "platform/linux/gtk_host_window.hpp"
#include "platform/linux/gtk_init.hpp"
#include "platform/linux/gtk_webview_host.hpp"
#include "platform/linux/linux_platform.hpp"

namespace nimbrel {
namespace {

using gui_test::pump_until;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::filesystem::path g_home;

const std::map<std::string, std::string> kPages = {
    {"/index.html", "<!doctype html><html><head><title>panel</title></head><body><p>panel page</p></body></html>"},
    {"/settings.html", "<!doctype html><html><body><p>settings page</p></body></html>"},
    {"/user-guide.html", "<!doctype html><html><body><p>guide page</p></body></html>"},
};

platform::SchemeResponse page(std::string_view path) {
    platform::SchemeResponse r;
    auto it = kPages.find(std::string(path));
    if (it == kPages.end()) {
        std::string text = "asset not found: " + std::string(path);
        r.status = 404;
        r.content_type = "text/plain";
        r.body.assign(text.begin(), text.end());
        return r;
    }
    r.content_type = "text/html";
    r.body.assign(it->second.begin(), it->second.end());
    r.headers.emplace_back("X-Served-By", "memory");
    return r;
}

// Local files from the test folder; a range gets a 206 so the header's way in and out shows.
platform::SchemeResponse local_file(std::string_view path, std::optional<std::string_view> range) {
    platform::SchemeResponse r;
    gchar* decoded = g_uri_unescape_string(std::string(path.substr(1)).c_str(), nullptr);
    std::string file = decoded != nullptr ? decoded : "";
    g_free(decoded);
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        r.status = 404;
        return r;
    }
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    r.content_type = "image/png";
    if (range && *range == "bytes=0-3") {
        r.status = 206;
        r.body.assign(bytes.begin(), bytes.begin() + 4);
        r.headers.emplace_back("Content-Range", "bytes 0-3/" + std::to_string(bytes.size()));
        return r;
    }
    r.body = std::move(bytes);
    return r;
}

class WebviewHostTest : public ::testing::Test {
protected:
    void start(bool separate_processes = false) {
        platform::linux_backend::WebviewHostOptions options;
        options.separate_processes = separate_processes;
        // As the program does: the host builds only the program's window labels.
        options.is_window_label = config::is_window_label;
        app = std::make_shared<framework::App>(platform::linux_backend::make_linux_platform(options));
        host = std::static_pointer_cast<platform::linux_backend::GtkWebviewHost>(app->platform().webview);

        framework::BridgeServices services;
        services.invoke = [this](framework::Invocation&& inv) {
            if (inv.command == "echo") {
                ++echo_calls;
                inv.reply.resolve(nlohmann::json{{"label", inv.window_label}, {"args", inv.args}});
                return true;
            }
            if (inv.command == "later") {
                // Answered from a worker thread, as asynchronous commands are.
                auto reply = inv.reply;
                app->spawn([reply] { reply.resolve("from a worker"); });
                return true;
            }
            if (inv.command == "hold") {
                held = inv.reply;  // the test answers it later
                hold_called = true;
                return true;
            }
            if (inv.command == "silent") {
                ++silent_calls;
                return true;  // the command drops its reply without answering
            }
            return false;
        };
        services.grant_allows = [](std::string_view, std::string_view label) { return label != "user-guide"; };
        services.not_allowed_text = [](std::string_view op) { return "Command " + std::string(op) + " not allowed by ACL"; };
        std::weak_ptr<platform::linux_backend::GtkWebviewHost> weak = host;
        bridge = std::make_shared<framework::PageBridge>(app, services, [weak](platform::ViewId v, std::string s) {
            if (auto h = weak.lock()) h->run_script(v, std::move(s));
        });
        host->attach(app, bridge, platform::PageContent{page, local_file});
        app->events().set_page_sink(bridge);
        host->create_declared_windows(config::declared_windows());
    }

    void start_engine() {
        host->start_engine({g_home / "profile" / "data", g_home / "profile" / "cache"});
        // The first web process of a loaded test machine can take well over the usual limit.
        ASSERT_TRUE(pump_until([&] { return all_loaded(); }, std::chrono::seconds(60))) << "pages did not load";
    }

    bool all_loaded() const {
        for (const auto& s : host->window_states()) {
            if (!s.loaded) return false;
        }
        return true;
    }

    bool loaded(const std::string& label) const {
        for (const auto& s : host->window_states()) {
            if (s.label == label) return s.loaded;
        }
        return false;
    }

    void TearDown() override {
        if (!app) return;
        for (const auto& label : app->windows().labels()) app->windows().get(label)->close();
        gui_test::pump_for(std::chrono::milliseconds(50));
        app->workers().wait_idle();
    }

    // Runs a function body in a window's page and returns its JSON result.
    nlohmann::json eval(const std::string& label, const std::string& body) {
        bool done = false;
        bool ok = false;
        nlohmann::json result;
        host->evaluate_in_window(label, body, [&](bool success, nlohmann::json value) {
            done = true;
            ok = success;
            result = std::move(value);
        });
        EXPECT_TRUE(pump_until([&] { return done; })) << "script did not finish: " << body;
        EXPECT_TRUE(ok) << result;
        return result;
    }

    std::shared_ptr<framework::App> app;
    std::shared_ptr<platform::linux_backend::GtkWebviewHost> host;
    std::shared_ptr<framework::PageBridge> bridge;
    std::atomic<int> silent_calls{0};
    std::atomic<int> echo_calls{0};
    framework::Reply held;
    std::atomic<bool> hold_called{false};
};

TEST_F(WebviewHostTest, WindowsExistUnmappedBeforeTheEngineAndTheProfileStaysInItsFolders) {
    int before_web = gui_test::count_prefix(gui_test::child_process_names(::getpid()), "WebKitWebProc");
    int before_net = gui_test::count_prefix(gui_test::child_process_names(::getpid()), "WebKitNetwork");
    start();
    for (const auto& spec : config::declared_windows()) {
        auto window = app->windows().get(spec.label);
        ASSERT_NE(window, nullptr) << spec.label;
        ASSERT_NE(window->native_id(), 0u) << spec.label;
        auto geometry = gui_test::x_geometry(window->native_id());
        ASSERT_TRUE(geometry.has_value()) << spec.label;
        EXPECT_FALSE(geometry->mapped) << spec.label;
    }
    gui_test::pump_for(std::chrono::milliseconds(200));
    auto children = gui_test::child_process_names(::getpid());
    EXPECT_EQ(gui_test::count_prefix(children, "WebKitWebProc"), before_web);
    EXPECT_EQ(gui_test::count_prefix(children, "WebKitNetwork"), before_net);
    EXPECT_FALSE(host->engine_started());

    start_engine();
    children = gui_test::child_process_names(::getpid());
    // Eight related views share one web process.
    EXPECT_EQ(gui_test::count_prefix(children, "WebKitWebProc"), before_web + 1);
    EXPECT_EQ(gui_test::count_prefix(children, "WebKitNetwork"), before_net + 1);
    for (const auto& s : host->window_states()) {
        EXPECT_EQ(s.status, s.label == "main" ? 200 : 404) << s.label;
    }

    const char* prg = g_get_prgname();
    ASSERT_NE(prg, nullptr);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(g_get_user_cache_dir()) / prg));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(g_get_user_data_dir()) / prg));
    EXPECT_TRUE(std::filesystem::is_directory(g_home / "profile" / "data"));
}

TEST_F(WebviewHostTest, ShownWindowsHaveTheirDeclaredSizeAndStates) {
    ASSERT_TRUE(gui_test::window_manager_running()) << "these checks need a window manager (openbox)";
    start();
    start_engine();
    for (const auto& spec : config::declared_windows()) app->windows().get(spec.label)->show();
    for (const auto& spec : config::declared_windows()) {
        SCOPED_TRACE(spec.label);
        auto xid = app->windows().get(spec.label)->native_id();
        ASSERT_TRUE(pump_until([&] {
            auto g = gui_test::x_geometry(xid);
            return g && g->mapped && gui_test::x_cardinals(xid, "_NET_FRAME_EXTENTS", XA_CARDINAL).size() == 4 &&
                   gui_test::x_wm_state(xid).count("_NET_WM_STATE_SKIP_TASKBAR") == 1;
        }));
        auto g = gui_test::x_geometry(xid);
        EXPECT_EQ(g->width, static_cast<unsigned>(spec.width));
        EXPECT_EQ(g->height, static_cast<unsigned>(spec.height));
        if (spec.x) {
            EXPECT_EQ(g->x, 0);
            EXPECT_EQ(g->y, 0);
        }
        // No frame: the window manager drew nothing around it.
        for (auto extent : gui_test::x_cardinals(xid, "_NET_FRAME_EXTENTS", XA_CARDINAL)) EXPECT_EQ(extent, 0u);
        EXPECT_EQ(gui_test::x_wm_state(xid).count("_NET_WM_STATE_ABOVE"), spec.always_on_top ? 1u : 0u);
    }

    // Fixed-size windows still take the sizes and places their owners give them.
    auto overlay = app->windows().get("screenshot-overlay");
    overlay->set_inner_size({640, 360});
    overlay->set_outer_position({30, 40});
    auto xid = overlay->native_id();
    ASSERT_TRUE(pump_until([&] {
        auto g = gui_test::x_geometry(xid);
        return g && g->width == 640 && g->height == 360 && g->x == 30 && g->y == 40;
    }));
    EXPECT_TRUE(pump_until([&] { return overlay->inner_size()->width == 640u; }));

    overlay->hide();
    ASSERT_TRUE(pump_until([&] { return !gui_test::x_geometry(xid)->mapped; }));
    EXPECT_EQ(overlay->is_visible(), false);
}

// Accelerated compositing costs every view a GL context and its buffers, hidden or not: only the
// panel keeps it; the rarely shown windows paint without it, and still paint.
TEST_F(WebviewHostTest, OnlyThePanelCompositesWithHardwareAcceleration) {
    start();
    start_engine();
    for (const auto& spec : config::declared_windows()) {
        SCOPED_TRACE(spec.label);
        auto window = std::dynamic_pointer_cast<platform::linux_backend::GtkHostWindow>(app->windows().get(spec.label));
        ASSERT_NE(window, nullptr);
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(window->widget()));
        ASSERT_TRUE(child != nullptr && WEBKIT_IS_WEB_VIEW(child));
        auto policy = webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(child)));
        // Without a compositing manager no view composites (its frames would reach the screen late).
        if (spec.label == "main" && gdk_screen_is_composited(gdk_screen_get_default())) {
            EXPECT_NE(policy, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        } else {
            EXPECT_EQ(policy, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        }
    }
    // A window without acceleration still shows its page: a frame is drawn once it is mapped.
    app->windows().get("translate-hud")->show();
    EXPECT_EQ(eval("translate-hud",
                   "return await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r('painted'))));"),
              "painted");
}

TEST_F(WebviewHostTest, PagesCallThroughTheBridgeAndTheLabelComesFromTheView) {
    start();
    start_engine();
    EXPECT_EQ(eval("main", "return await window.__NIMBREL__.core.invoke('echo', {clipId: 5})"),
              (nlohmann::json{{"label", "main"}, {"args", {{"clipId", 5}}}}));
    EXPECT_EQ(eval("main", "try { await window.__NIMBREL__.core.invoke('get_clips_'); } catch (e) { return e; }"),
              "Command get_clips_ not found");
    EXPECT_EQ(eval("main", "return await window.__NIMBREL__.core.invoke('later')"), "from a worker");
    EXPECT_EQ(eval("main", "try { await window.__NIMBREL__.core.invoke('silent'); } catch (e) { return e; }"),
              "the command ended without an answer");
    EXPECT_EQ(silent_calls.load(), 1);
    EXPECT_EQ(eval("translate-hud", "return window.__NIMBREL__.window.label"), "translate-hud");

    // A user-guide page that claims to be the settings window, in the address, the headers and
    // the arguments, is still the user guide.
    host->build_window([] {
        config::StaticWindowSpec s;
        s.label = "user-guide";
        s.url = "/user-guide.html";
        s.visible = false;
        return s;
    }());
    ASSERT_TRUE(pump_until([&] { return loaded("user-guide"); }));
    auto spoof = eval("user-guide", R"JS(
        const r = await fetch("app://localhost/__nimbrel_ipc__/plugin%3Aautostart%7Cenable?label=settings", {
            method: "POST", headers: {"Content-Type": "application/json", "X-Window-Label": "settings"},
            body: JSON.stringify({label: "settings", windowLabel: "settings"})});
        return [r.status, await r.json(), await window.__NIMBREL__.core.invoke("echo", {label: "settings"})];
    )JS");
    EXPECT_EQ(spoof[0], 400);
    EXPECT_EQ(spoof[1], "Command plugin:autostart|enable not allowed by ACL");
    EXPECT_EQ(spoof[2]["label"], "user-guide");

    // Only posted calls with one JSON object are calls.
    auto bad = eval("main", R"JS(
        const get = await fetch("app://localhost/__nimbrel_ipc__/echo");
        const arr = await fetch("app://localhost/__nimbrel_ipc__/echo", {method: "POST", body: "[1]"});
        const junk = await fetch("app://localhost/__nimbrel_ipc__/echo", {method: "POST", body: "{"});
        return [get.status, arr.status, await arr.json(), junk.status];
    )JS");
    EXPECT_EQ(bad[0], 405);
    EXPECT_EQ(bad[1], 400);
    EXPECT_EQ(bad[2], "invalid args for command `echo`: the arguments must be one JSON object");
    EXPECT_EQ(bad[3], 400);
}

TEST_F(WebviewHostTest, OtherOriginsNeverLoadAndTheirPagesGetNoAnswers) {
    start();
    start_engine();
    eval("main", "location.href = 'https://example.com/'; return true");
    eval("main", "window.open('https://example.com/x'); return true");
    gui_test::pump_for(std::chrono::milliseconds(500));
    EXPECT_EQ(eval("main", "return location.href"), "app://localhost/index.html");
    EXPECT_EQ(eval("main", "return document.body.innerText"), "panel page");

    // A document that is not an application page (here an empty one) gets no answer and runs no
    // command: WebKit already keeps it from reading one, and the host refuses calls from views
    // that do not show an application page.
    eval("main", "location.href = 'about:blank'; return true");
    ASSERT_TRUE(pump_until([&] {
        for (const auto& s : host->window_states()) {
            if (s.label == "main") return s.uri == "about:blank" && s.loaded;
        }
        return false;
    }));
    int echoes_before = echo_calls.load();
    auto answer = eval("main", R"JS(
        const results = [];
        for (const mode of ["cors", "no-cors"]) {
            try {
                const r = await fetch("app://localhost/__nimbrel_ipc__/echo", {method: "POST", mode, body: "{}"});
                results.push(r.status);
            } catch (e) { results.push("failed"); }
        }
        return results;
    )JS");
    EXPECT_NE(answer[0], 200) << answer;
    EXPECT_EQ(echo_calls.load(), echoes_before);
}

TEST_F(WebviewHostTest, EventsReachListeningPagesInOrderAndEndWithTheirDocument) {
    start();
    start_engine();
    const char* listen = R"JS(
        window.got = [];
        await window.__NIMBREL__.event.listen("tick", e => window.got.push(e.payload));
        return true;
    )JS";
    eval("main", listen);
    eval("recording-controls", listen);
    // Emitted from another thread, as background work does.
    std::thread([this] {
        for (int i = 0; i < 40; ++i) app->events().emit("tick", i);
        app->events().emit_to("recording-controls", "tick", "only-controls");
    }).join();
    ASSERT_TRUE(pump_until([&] { return eval("recording-controls", "return window.got.length") == 41; }));
    nlohmann::json expected = nlohmann::json::array();
    for (int i = 0; i < 40; ++i) expected.push_back(i);
    EXPECT_EQ(eval("main", "return window.got"), expected);
    expected.push_back("only-controls");
    EXPECT_EQ(eval("recording-controls", "return window.got"), expected);

    // once() hears one event; emit from the page is refused.
    eval("main", "window.onceGot = []; await window.__NIMBREL__.event.once('tock', e => window.onceGot.push(e.payload)); return 1");
    app->events().emit("tock", 1);
    app->events().emit("tock", 2);
    gui_test::pump_for(std::chrono::milliseconds(200));
    EXPECT_EQ(eval("main", "return window.onceGot"), nlohmann::json::array({1}));
    EXPECT_EQ(eval("main", "try { await window.__NIMBREL__.event.emit('tick', 1); } catch (e) { return e; }"),
              "Command plugin:event|emit refused: pages cannot emit events");

    // A reload is a new document: the old listeners are gone on both sides.
    auto view = host->window_states().front().view;
    EXPECT_GT(bridge->listener_count(view), 0u);
    eval("main", "location.reload(); return true");
    ASSERT_TRUE(pump_until([&] { return bridge->listener_count(view) == 0 && loaded("main"); }));
}

TEST_F(WebviewHostTest, LocalFilesDrawIntoCanvasesThatExport) {
    start();
    start_engine();
    // A 2x1 PNG: one red and one blue pixel.
    auto file = g_home / "Downloads" / "shot one.png";
    std::filesystem::create_directories(file.parent_path());
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 2, 1);
    guchar* px = gdk_pixbuf_get_pixels(pixbuf);
    const guchar colours[] = {255, 0, 0, 0, 0, 255};
    std::copy(std::begin(colours), std::end(colours), px);
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);
    auto size = std::filesystem::file_size(file);

    auto result = eval("main", "const path = " + nlohmann::json(file.string()).dump() + R"JS(;
        const src = window.__NIMBREL__.core.convertFileSrc(path);
        const img = new Image();
        img.crossOrigin = "anonymous";
        await new Promise((ok, fail) => { img.onload = ok; img.onerror = () => fail("image failed"); img.src = src; });
        const canvas = document.createElement("canvas");
        canvas.width = img.width; canvas.height = img.height;
        const ctx = canvas.getContext("2d");
        ctx.drawImage(img, 0, 0);
        const pixel = Array.from(ctx.getImageData(1, 0, 1, 1).data);
        const ranged = await fetch(src, {headers: {Range: "bytes=0-3"}});
        return [src, canvas.toDataURL("image/png").slice(0, 22), pixel, ranged.status,
                ranged.headers.get("Content-Range"), (await ranged.arrayBuffer()).byteLength];
    )JS");
    EXPECT_THAT(result[0].get<std::string>(), StartsWith("asset://localhost/%2F"));
    EXPECT_THAT(result[0].get<std::string>(), HasSubstr("shot%20one.png"));
    EXPECT_EQ(result[1], "data:image/png;base64,");
    EXPECT_EQ(result[2], nlohmann::json::array({0, 0, 255, 255}));
    EXPECT_EQ(result[3], 206);
    EXPECT_EQ(result[4], "bytes 0-3/" + std::to_string(size));
    EXPECT_EQ(result[5], 4);
}

TEST_F(WebviewHostTest, PagesOfWindowsThatCannotBeTransparentAreTold) {
    start();
    start_engine();
    GdkScreen* screen = gdk_screen_get_default();
    bool composited = gdk_screen_is_composited(screen) != FALSE;
    auto has_class = eval("main", "return document.documentElement.classList.contains('nimbrel-opaque')");
    EXPECT_EQ(has_class, !composited);
    EXPECT_EQ(eval("main", "return window.__NIMBREL__.window.transparent"), composited);
}

TEST_F(WebviewHostTest, OnACompositedScreenTransparentWindowsGetAnAlphaVisualAndAClearPage) {
    GdkScreen* screen = gdk_screen_get_default();
    ASSERT_FALSE(gdk_screen_is_composited(screen)) << "another compositing manager runs on the test display";
    gchar* argv[] = {const_cast<gchar*>("xcompmgr"), nullptr};
    GPid compositor = 0;
    GError* error = nullptr;
    ASSERT_TRUE(g_spawn_async(nullptr, argv, nullptr,
                              static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                              nullptr, &compositor, &error))
        << (error != nullptr ? error->message : "xcompmgr did not start");
    struct Stop {
        GPid pid;
        ~Stop() {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
            g_spawn_close_pid(pid);
        }
    } stop{compositor};
    ASSERT_TRUE(pump_until([&] { return gdk_screen_is_composited(screen) != FALSE; }));

    start();
    start_engine();
    auto depth = [](std::uint64_t xid) {
        XWindowAttributes a{};
        XGetWindowAttributes(gui_test::x_display(), static_cast<Window>(xid), &a);
        return a.depth;
    };
    EXPECT_EQ(depth(app->windows().get("main")->native_id()), 32);
    EXPECT_EQ(eval("main", "return [window.__NIMBREL__.window.transparent, document.documentElement.className]"),
              nlohmann::json::array({true, ""}));
    // Declared windows are transparent; a run-time window keeps the default, opaque, visual.
    config::StaticWindowSpec spec;
    spec.label = "preview";
    spec.url = "/index.html";
    auto preview = host->build_window(spec);
    EXPECT_EQ(depth(preview->native_id()), 24);
}

TEST_F(WebviewHostTest, RunTimeWindowsOpenAndCloseByLabel) {
    start();
    start_engine();
    config::StaticWindowSpec spec;
    spec.label = "settings";
    spec.url = config::settings_page_url(42);
    spec.width = 820;
    spec.height = 640;
    spec.visible = true;
    // Built from another thread, as the settings opener does; the main loop keeps running meanwhile.
    std::shared_ptr<framework::Window> built;
    std::atomic<bool> returned{false};
    std::thread builder([&] {
        built = host->build_window(spec);
        returned = true;
    });
    ASSERT_TRUE(pump_until([&] { return returned.load(); }));
    builder.join();
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(app->windows().get("settings"), built);
    ASSERT_TRUE(pump_until([&] { return loaded("settings"); }));
    EXPECT_EQ(eval("settings", "return [location.pathname, location.search, document.body.innerText]"),
              nlohmann::json::array({"/settings.html", "?t=42", "settings page"}));
    EXPECT_EQ(eval("settings", "return document.documentElement.classList.contains('nimbrel-opaque')"), false);
    eval("settings", "await window.__NIMBREL__.event.listen('language-changed', () => {}); return 1");
    auto view = host->window_states().back().view;
    EXPECT_EQ(bridge->listener_count(view), 1u);

    EXPECT_THROW(host->build_window(spec), platform::WebviewError);
    spec.label = "settings-2";
    EXPECT_THROW(host->build_window(spec), platform::WebviewError);

    // A call still open when its window closes is answered into the void, harmlessly.
    eval("settings", "window.__NIMBREL__.core.invoke('hold'); return 1");
    ASSERT_TRUE(pump_until([&] { return hold_called.load(); }));

    auto xid = built->native_id();
    ASSERT_TRUE(pump_until([&] { return gui_test::x_geometry(xid) && gui_test::x_geometry(xid)->mapped; }));
    built->close();
    ASSERT_TRUE(pump_until([&] { return app->windows().get("settings") == nullptr; }));
    EXPECT_FALSE(gui_test::x_geometry(xid).has_value());
    EXPECT_EQ(bridge->listener_count(view), 0u);
    EXPECT_EQ(built->is_visible(), std::nullopt);
    EXPECT_FALSE(built->show());
    held.resolve("too late");
    gui_test::pump_for(std::chrono::milliseconds(200));
    EXPECT_EQ(eval("main", "return (await window.__NIMBREL__.core.invoke('echo')).label"), "main");
}

TEST_F(WebviewHostTest, SeparateProcessesGiveEachViewItsOwnWebProcess) {
    int before = gui_test::count_prefix(gui_test::child_process_names(::getpid()), "WebKitWebProc");
    start(true);
    start_engine();
    int after = gui_test::count_prefix(gui_test::child_process_names(::getpid()), "WebKitWebProc");
    EXPECT_EQ(after - before, static_cast<int>(config::declared_windows().size()));
    EXPECT_EQ(eval("capture-frame-overlay", "return await window.__NIMBREL__.core.invoke('echo')")["label"],
              "capture-frame-overlay");
}

}  // namespace
}  // namespace nimbrel

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Everything the engine might write goes into a private tree, whatever the caller set.
    char dir_template[] = "/tmp/nimbrel-gui-XXXXXX";
    const char* dir = ::mkdtemp(dir_template);
    if (dir == nullptr) return 2;
    nimbrel::g_home = dir;
    ::setenv("HOME", dir, 1);
    ::setenv("XDG_CACHE_HOME", (nimbrel::g_home / ".cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (nimbrel::g_home / ".local/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (nimbrel::g_home / ".config").c_str(), 1);
    for (const char* sub : {".cache", ".local/share", ".config"}) std::filesystem::create_directories(nimbrel::g_home / sub);
    if (!::testing::GTEST_FLAG(list_tests) && !nimbrel::platform::linux_backend::ensure_gtk()) {
        std::fprintf(stderr, "no display: the GUI tests need DISPLAY (Xvfb with openbox)\n");
        return 1;
    }
    // The main loop owns the default context while it runs; so must the tests, or work posted
    // from other threads would run on those threads.
    g_main_context_acquire(g_main_context_default());
    int code = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(nimbrel::g_home, ec);
    return code;
}
