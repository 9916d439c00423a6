#include "platform/linux/gtk_main_loop.hpp"

#include <glib-unix.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <csignal>

#include "platform/linux/gtk_init.hpp"

namespace nimbrel::platform::linux_backend {
namespace {

struct Posted {
    std::function<void()> fn;
};

gboolean run_posted(gpointer data) {
    auto* p = static_cast<Posted*>(data);
    p->fn();
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<Posted*>(data); }

}  // namespace

GtkMainLoop::GtkMainLoop() : main_thread_(std::this_thread::get_id()) {}

void GtkMainLoop::post(std::function<void()> fn) {
    // Always queued, also from the main thread: callers rely on the work running after theirs.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new Posted{std::move(fn)}, free_posted);
}

void GtkMainLoop::post_delayed(std::chrono::milliseconds delay, std::function<void()> fn) {
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_posted, new Posted{std::move(fn)},
                       free_posted);
}

void GtkMainLoop::on_terminate_request(std::function<void()> handler) {
    on_terminate_ = std::move(handler);
    // Watch from now on: a signal that arrives while set-up still runs (set-up is posted before
    // the loop runs and may run at once) waits for the loop instead of ending the process.
    watch_termination_signals();
}

void GtkMainLoop::watch_termination_signals() {
    if (watching_signals_) return;
    watching_signals_ = true;
    auto on_signal = [](gpointer self) -> gboolean {
        auto* loop = static_cast<GtkMainLoop*>(self);
        if (loop->on_terminate_) {
            loop->on_terminate_();
        } else {
            loop->quit();
        }
        return G_SOURCE_CONTINUE;
    };
    g_unix_signal_add(SIGTERM, on_signal, this);
    g_unix_signal_add(SIGINT, on_signal, this);
    g_unix_signal_add(SIGHUP, on_signal, this);
}

void GtkMainLoop::run() {
    ensure_gtk();
    watch_termination_signals();
    auto* loop = g_main_loop_new(nullptr, FALSE);
    loop_ = loop;
    g_main_loop_run(loop);
    loop_ = nullptr;
    g_main_loop_unref(loop);
}

void GtkMainLoop::quit() {
    if (loop_ != nullptr) g_main_loop_quit(static_cast<GMainLoop*>(loop_));
}

bool GtkMainLoop::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

}  // namespace nimbrel::platform::linux_backend
