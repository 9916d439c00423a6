// The engine hooks on a real WebKitGTK view: each end of its web process reaches the handler
// once with the engine's reason, and touchpad pinches stop before WebKit's own handling.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <filesystem>
#include <vector>

#include "platform/linux/gtk_init.hpp"
#include "platform/linux/proc_process_table.hpp"
#include "platform/linux/webkit_view_hooks.hpp"
#include "x11_support.hpp"

namespace nimbrel::platform::linux_backend {
namespace {

struct ViewFixture : ::testing::Test {
    GtkMainLoop loop;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool loaded = false;

    void SetUp() override {
        testing::require_display();
        ASSERT_TRUE(ensure_gtk());
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        view = WEBKIT_WEB_VIEW(webkit_web_view_new());
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                             if (e == WEBKIT_LOAD_FINISHED) static_cast<ViewFixture*>(self)->loaded = true;
                         }),
                         this);
        gtk_widget_show_all(window);
    }
    void TearDown() override {
        if (window != nullptr) gtk_widget_destroy(window);
    }
    bool load() {
        loaded = false;
        webkit_web_view_load_html(view, "<html><body>page</body></html>", "about:blank");
        return testing::run_loop_until(loop, [&] { return loaded; }, std::chrono::seconds(20));
    }
};

// The web process serving our views: a child of this process running WebKitWebProcess.
std::vector<std::uint32_t> own_web_processes() {
    ProcProcessTable table;
    std::vector<std::uint32_t> out;
    for (const auto& row : table.snapshot().value_or(std::vector<ProcessRow>{})) {
        if (row.parent_pid == table.own_pid() && row.image == "WebKitWebProcess") out.push_back(row.pid);
    }
    return out;
}

TEST_F(ViewFixture, EachEndOfTheWebProcessReachesTheHandlerOnce) {
    std::vector<std::pair<std::string, int>> seen;
    connect_web_process_terminated(view, [&](const std::string& name, int code) { seen.emplace_back(name, code); });
    ASSERT_TRUE(load());

    webkit_web_view_terminate_web_process(view);
    EXPECT_TRUE(testing::run_loop_until(loop, [&] { return !seen.empty(); }, std::chrono::seconds(10)));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (std::pair<std::string, int>{"WEBKIT_WEB_PROCESS_TERMINATED_BY_API", 2}));

    // A web process killed from outside is a crash.
    ASSERT_TRUE(load());
    auto processes = own_web_processes();
    ASSERT_EQ(processes.size(), 1u);
    ::kill(static_cast<pid_t>(processes[0]), SIGKILL);
    EXPECT_TRUE(testing::run_loop_until(loop, [&] { return seen.size() >= 2; }, std::chrono::seconds(10)));
    testing::run_loop_until(loop, [] { return false; }, std::chrono::milliseconds(300));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], (std::pair<std::string, int>{"WEBKIT_WEB_PROCESS_CRASHED", 0}));
}

TEST_F(ViewFixture, TouchpadPinchesStopBeforeWebKitSeesThem) {
    ASSERT_TRUE(load());
    block_page_pinch_zoom(view);
    // Connected after the block: it sees what WebKit's own handling would see.
    std::vector<GdkEventType> reached;
    gulong counter = g_signal_connect(view, "event", G_CALLBACK(+[](GtkWidget*, GdkEvent* e, gpointer out) -> gboolean {
                         static_cast<std::vector<GdkEventType>*>(out)->push_back(e->type);
                         return FALSE;
                     }),
                     &reached);
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    auto send = [&](GdkEventType type) {
        GdkEvent* e = gdk_event_new(type);
        e->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(view))));
        gdk_event_set_device(e, gdk_seat_get_pointer(seat));
        if (type == GDK_TOUCHPAD_PINCH) {
            e->touchpad_pinch.phase = GDK_TOUCHPAD_GESTURE_PHASE_BEGIN;
            e->touchpad_pinch.n_fingers = 2;
            e->touchpad_pinch.scale = 2.0;
        }
        gboolean claimed = gtk_widget_event(GTK_WIDGET(view), e);
        gdk_event_free(e);
        return claimed;
    };
    EXPECT_TRUE(send(GDK_TOUCHPAD_PINCH));
    send(GDK_TOUCHPAD_SWIPE);
    g_signal_handler_disconnect(view, counter);
    EXPECT_EQ(reached, std::vector<GdkEventType>{GDK_TOUCHPAD_SWIPE});
}

}  // namespace
}  // namespace nimbrel::platform::linux_backend
