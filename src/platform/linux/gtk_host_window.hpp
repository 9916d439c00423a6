#pragma once
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/window_spec.hpp"
#include "framework/window.hpp"
#include "platform/main_loop.hpp"

namespace nimbrel::platform::linux_backend {

// One top-level GTK window of the program, built from its window settings. Operations may come
// from any thread: they run on the main thread (posted when called elsewhere), and the getters
// answer from state the main thread keeps when asked from elsewhere.
class GtkHostWindow final : public framework::Window, public std::enable_shared_from_this<GtkHostWindow> {
public:
    GtkHostWindow(framework::WindowSpec spec, std::shared_ptr<MainLoop> main_loop);
    ~GtkHostWindow() override;

    // Creates the hidden, realised GTK window. Main thread; throws WebviewError.
    void create();
    // Puts the web view into the window. Main thread.
    void attach_view(GtkWidget* view);
    // Called on the main thread once the GTK window is destroyed (closed by the program or the user).
    void on_destroyed(std::function<void()> handler) { destroyed_handler_ = std::move(handler); }

    const framework::WindowSpec& spec() const { return spec_; }
    GtkWidget* widget() const { return window_; }
    // The window asked for transparency and got it (an RGBA visual on a composited screen).
    bool transparent() const { return transparent_; }
    // The window asked for transparency but the screen is not composited: its page is told.
    bool opaque_fallback() const { return spec_.transparent && !transparent_; }
    bool alive() const;

    const std::string& label() const override { return spec_.label; }
    bool show() override;
    bool hide() override;
    bool close() override;
    bool set_focus(std::uint32_t user_time = 0) override;
    bool present(std::uint32_t user_time = 0) override;
    std::optional<bool> is_visible() const override;
    std::optional<bool> is_focused() const override;
    bool set_outer_position(framework::PhysicalPosition position) override;
    bool set_inner_size(framework::PhysicalSize size) override;
    std::optional<framework::PhysicalPosition> outer_position() const override;
    std::optional<framework::PhysicalSize> inner_size() const override;
    std::optional<framework::PhysicalSize> outer_size() const override;
    std::optional<double> scale_factor() const override;
    std::uint64_t native_id() const override;
    void on_window_event(std::function<void(const framework::WindowEvent&)> handler) override;
    base::Result<void> popup_menu(const std::vector<framework::MenuItem>& items, double x, double y,
                                  std::function<void(const std::string&)> on_chosen,
                                  std::function<void()> on_closed) override;
    // Engine hooks: applied to the view once it is attached (at once when it already is).
    base::Result<void> on_web_process_failed(std::function<void(const framework::WebProcessFailure&)> handler) override;
    base::Result<void> disable_page_pinch_zoom() override;
    base::Result<void> on_touchpad_pinch(std::function<void(const framework::TouchpadPinch&)> handler) override;
    base::Result<void> set_keyboard_grab(bool on) override;
    bool set_fullscreen(bool on) override;
    bool set_click_through(bool on) override;
    bool set_visible_region(std::optional<std::vector<framework::PhysicalRect>> rects) override;
    bool show_stand_in(const framework::StandIn& stand_in) override;
    bool drop_stand_in() override;
    bool set_background_rgb(std::uint32_t rgb) override;
    bool start_dragging() override;

private:
    // Main thread.
    base::Result<void> grab_keyboard_here();
    void release_keyboard_here();
    static gboolean watch_keyboard_grab(gpointer data);
    void apply_engine_hooks();

    template <class F>
    bool on_main(F&& fn);
    void emit(framework::WindowEventKind kind);
    void apply_size_hints(int width, int height);
    void set_x_background(std::optional<std::uint32_t> rgb);
    void set_x_shape(const std::optional<std::vector<framework::PhysicalRect>>& rects);
    void handle_configure(int x, int y, int width, int height);
    void handle_destroy();

    // The stand-in picture (main thread).
    void show_stand_in_here(const framework::StandIn& stand_in);
    void drop_stand_in_here(bool redraw = true);
    static gboolean draw_stand_in(GtkWidget*, cairo_t* cr, gpointer self);

    static gboolean on_configure_event(GtkWidget*, GdkEventConfigure* event, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self);
    static void on_map(GtkWidget*, gpointer self);
    static void on_unmap(GtkWidget*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);

    framework::WindowSpec spec_;
    // The colour the X server fills the window with (main thread); none: nothing at all.
    std::optional<std::uint32_t> x_background_;
    std::shared_ptr<MainLoop> main_loop_;
    GtkWidget* window_ = nullptr;
    // The web view and the engine hooks waiting for it (main thread only).
    GtkWidget* view_ = nullptr;
    // Main thread: the touchpad pinch handler, and whether the view forwards pinches to it.
    std::function<void(const framework::TouchpadPinch&)> pinch_handler_;
    bool pinch_forward_connected_ = false;
    static gboolean forward_pinch(GtkWidget*, GdkEvent* event, gpointer self);
    std::vector<std::function<void(const framework::WebProcessFailure&)>> pending_failure_handlers_;
    bool pinch_zoom_blocked_ = false;
    bool pinch_zoom_block_applied_ = false;
    bool transparent_ = false;
    // The window's background colour as set after creation; the style context holds it.
    GtkCssProvider* background_css_ = nullptr;
    // The active keyboard grab of a recording hotkey field, and the timer that ends it when the
    // focus goes elsewhere (main thread only).
    bool keyboard_grabbed_ = false;
    guint grab_watch_ = 0;
    std::function<void()> destroyed_handler_;
    // While a stand-in is shown (main thread): its picture as a pixmap of the X server, which is
    // the X window's background, and as a surface that every draw of the window paints instead
    // of its content.
    unsigned long stand_in_pixmap_ = 0;
    cairo_surface_t* stand_in_surface_ = nullptr;
    bool stand_in_draw_connected_ = false;

    // State the main thread keeps for callers on other threads.
    mutable std::mutex mutex_;
    bool visible_ = false;
    bool focused_ = false;
    bool destroyed_ = false;
    int scale_ = 1;
    framework::PhysicalPosition position_;
    framework::PhysicalSize size_;
    std::uint64_t xid_ = 0;
    std::function<void(const framework::WindowEvent&)> event_handler_;
};

}  // namespace nimbrel::platform::linux_backend
