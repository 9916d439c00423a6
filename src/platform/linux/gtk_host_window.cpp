#include "platform/linux/gtk_host_window.hpp"

#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrender.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>

#include "platform/linux/gtk_init.hpp"
#include "platform/linux/gtk_popup_menu.hpp"
#include "platform/linux/webkit_view_hooks.hpp"
#include "platform/webview_host.hpp"

namespace nimbrel::platform::linux_backend {
namespace {

int logical(double value) { return std::max(1, static_cast<int>(std::lround(value))); }

// A user time of 0 stands for "now": the X server's current time, which no window manager holds
// against a focus change (an old or missing time makes focus-stealing prevention refuse it).
guint32 user_time_or_now(GtkWidget* window, std::uint32_t user_time) {
    if (user_time != 0) return user_time;
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) return gdk_x11_get_server_time(gdk);
    return GDK_CURRENT_TIME;
}

// The X window is the top-level one or lies inside it.
bool x_window_within(Display* d, ::Window w, ::Window top) {
    while (w != 0 && w != PointerRoot) {
        if (w == top) return true;
        ::Window root = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(d, w, &root, &parent, &children, &count) == 0) return false;
        if (children != nullptr) XFree(children);
        if (parent == root) return false;
        w = parent;
    }
    return false;
}

// How often a keyboard grab checks that its window still has the focus.
constexpr guint kGrabWatchMs = 100;

// Run in a page that is about to close (the engine runs it before the close, in order).
constexpr const char* kLetPicturesGo =
    "for (const c of document.querySelectorAll('canvas')) { c.width = 0; c.height = 0; }"
    "for (const m of document.querySelectorAll('img, video, audio')) { m.removeAttribute('src');"
    " if (typeof m.load === 'function' && m.tagName !== 'IMG') m.load(); }";

// The screen's area as it is now, under the veil, as a pixmap for the window (server side: no
// pixel crosses the connection); 0 when the server cannot make it.
Pixmap stand_in_pixmap(GdkWindow* gdk, const framework::StandIn& stand_in) {
    Display* d = GDK_WINDOW_XDISPLAY(gdk);
    GdkVisual* gv = gdk_window_get_visual(gdk);
    Visual* visual = GDK_VISUAL_XVISUAL(gv);
    const int depth = gdk_visual_get_depth(gv);
    const auto& area = stand_in.screen_area;
    const ::Window root = DefaultRootWindow(d);
    XRenderPictFormat* window_format = XRenderFindVisualFormat(d, visual);
    XRenderPictFormat* root_format = XRenderFindVisualFormat(d, DefaultVisual(d, DefaultScreen(d)));
    int event_base = 0, error_base = 0;
    if (window_format == nullptr || root_format == nullptr || !XRenderQueryExtension(d, &event_base, &error_base)) return 0;

    GdkDisplay* display = gdk_window_get_display(gdk);
    gdk_x11_display_error_trap_push(display);
    Pixmap pixmap = XCreatePixmap(d, GDK_WINDOW_XID(gdk), static_cast<unsigned>(area.width),
                                  static_cast<unsigned>(area.height), static_cast<unsigned>(depth));
    XRenderPictureAttributes with_children{};
    with_children.subwindow_mode = IncludeInferiors;
    Picture from = XRenderCreatePicture(d, root, root_format, CPSubwindowMode, &with_children);
    Picture to = XRenderCreatePicture(d, pixmap, window_format, 0, nullptr);
    XRenderComposite(d, PictOpSrc, from, None, to, area.x, area.y, 0, 0, 0, 0, static_cast<unsigned>(area.width),
                     static_cast<unsigned>(area.height));
    // Black at the veil's opacity over it, as a page's rgba(0, 0, 0, veil) fill blends.
    XRenderColor veil{0, 0, 0, static_cast<unsigned short>(std::lround(std::clamp(stand_in.veil, 0.0, 1.0) * 0xffff))};
    XRenderFillRectangle(d, PictOpOver, to, &veil, 0, 0, static_cast<unsigned>(area.width),
                         static_cast<unsigned>(area.height));
    XRenderFreePicture(d, to);
    XRenderFreePicture(d, from);
    if (gdk_x11_display_error_trap_pop(display) != 0) {
        gdk_x11_display_error_trap_push(display);
        XFreePixmap(d, pixmap);
        gdk_x11_display_error_trap_pop_ignored(display);
        return 0;
    }
    return pixmap;
}

}  // namespace

GtkHostWindow::GtkHostWindow(framework::WindowSpec spec, std::shared_ptr<MainLoop> main_loop)
    : spec_(std::move(spec)), main_loop_(std::move(main_loop)) {}

GtkHostWindow::~GtkHostWindow() {
    // The host keeps every window until GTK destroyed it; should one still live, its signals
    // must not reach this object any more.
    if (window_ != nullptr) g_signal_handlers_disconnect_by_data(window_, this);
}

template <class F>
bool GtkHostWindow::on_main(F&& fn) {
    if (main_loop_->is_main_thread()) {
        if (window_ == nullptr) return false;
        fn();
        return true;
    }
    if (!alive()) return false;
    main_loop_->post([self = shared_from_this(), fn = std::forward<F>(fn)]() mutable {
        if (self->window_ != nullptr) fn();
    });
    return true;
}

bool GtkHostWindow::alive() const {
    std::lock_guard g(mutex_);
    return !destroyed_;
}

void GtkHostWindow::create() {
    if (!ensure_gtk()) throw WebviewError("cannot open the display");
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (w == nullptr) throw WebviewError("cannot create the window " + spec_.label);
    window_ = w;
    GtkWindow* win = GTK_WINDOW(w);

    gtk_window_set_title(win, spec_.title.c_str());
    // Window managers group and name windows by class; the role carries the label so that each
    // window can be told apart from outside (tests, window rules).
    gtk_window_set_role(win, spec_.label.c_str());
    gtk_window_set_default_size(win, logical(spec_.width), logical(spec_.height));
    // A fixed-size window stays resizable for GTK, which would otherwise size it to its page's
    // natural size; equal minimum and maximum hints keep the user from resizing it instead.
    gtk_window_set_resizable(win, TRUE);
    gtk_window_set_decorated(win, spec_.decorations ? TRUE : FALSE);
    gtk_window_set_keep_above(win, spec_.always_on_top ? TRUE : FALSE);
    gtk_window_set_skip_taskbar_hint(win, spec_.skip_taskbar ? TRUE : FALSE);
    gtk_window_set_accept_focus(win, spec_.focusable ? TRUE : FALSE);
    gtk_window_set_focus_on_map(win, (spec_.focus && spec_.focusable) ? TRUE : FALSE);
    apply_size_hints(logical(spec_.width), logical(spec_.height));
    if (spec_.center) {
        gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    } else if (spec_.x && spec_.y) {
        gtk_window_move(win, static_cast<int>(std::lround(*spec_.x)), static_cast<int>(std::lround(*spec_.y)));
    }
    if (spec_.maximized) gtk_window_maximize(win);
    if (spec_.fullscreen) gtk_window_fullscreen(win);

    // Transparency needs an RGBA visual and a compositing manager; without one the window stays
    // opaque and its page is told so that it draws square corners.
    GdkScreen* screen = gtk_widget_get_screen(w);
    if (spec_.transparent && gdk_screen_is_composited(screen)) {
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) {
            gtk_widget_set_visual(w, rgba);
            gtk_widget_set_app_paintable(w, TRUE);
            transparent_ = true;
        }
    }

    // An opaque window shows its page's background colour from its first frame, before the
    // engine has painted anything.
    if (spec_.background_rgb && !transparent_) {
        char css[64];
        std::snprintf(css, sizeof css, "window { background-color: #%06x; }", *spec_.background_rgb & 0xffffffu);
        GtkCssProvider* provider = gtk_css_provider_new();
        if (gtk_css_provider_load_from_data(provider, css, -1, nullptr)) {
            gtk_style_context_add_provider(gtk_widget_get_style_context(w), GTK_STYLE_PROVIDER(provider),
                                           GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        }
        g_object_unref(provider);
    }

    // Property changes arrive for the server-time query of focus requests without a user time.
    gtk_widget_add_events(w, GDK_PROPERTY_CHANGE_MASK);
    g_signal_connect(w, "configure-event", G_CALLBACK(on_configure_event), this);
    g_signal_connect(w, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(w, "focus-out-event", G_CALLBACK(on_focus_out), this);
    g_signal_connect(w, "delete-event", G_CALLBACK(on_delete_event), this);
    g_signal_connect(w, "map", G_CALLBACK(on_map), this);
    g_signal_connect(w, "unmap", G_CALLBACK(on_unmap), this);
    g_signal_connect(w, "destroy", G_CALLBACK(on_destroy), this);

    // Realised but not mapped: the X window exists (and has an id) while nothing is shown.
    gtk_widget_realize(w);
    std::lock_guard g(mutex_);
    scale_ = gtk_widget_get_scale_factor(w);
    size_ = {static_cast<std::uint32_t>(logical(spec_.width) * scale_),
             static_cast<std::uint32_t>(logical(spec_.height) * scale_)};
    if (GdkWindow* gdk = gtk_widget_get_window(w); gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) {
        xid_ = GDK_WINDOW_XID(gdk);
    }
    if (spec_.background_rgb && !transparent_) x_background_ = *spec_.background_rgb & 0xffffffu;
    set_x_background(x_background_);
}

// The X server fills a newly mapped (or exposed) window with its background before the toolkit
// draws anything: without one set it shows black for the first frame, with none at all whatever
// was on the screen. A colour only for the plain 24-bit visual, whose pixel values are the colours
// themselves.
void GtkHostWindow::set_x_background(std::optional<std::uint32_t> rgb) {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return;
    Display* d = GDK_WINDOW_XDISPLAY(gdk);
    GdkVisual* visual = gdk_window_get_visual(gdk);
    if (rgb && visual != nullptr && gdk_visual_get_visual_type(visual) == GDK_VISUAL_TRUE_COLOR &&
        gdk_visual_get_depth(visual) == 24) {
        guint32 red = 0, green = 0, blue = 0;
        gdk_visual_get_red_pixel_details(visual, &red, nullptr, nullptr);
        gdk_visual_get_green_pixel_details(visual, &green, nullptr, nullptr);
        gdk_visual_get_blue_pixel_details(visual, &blue, nullptr, nullptr);
        if (red == 0xff0000u && green == 0x00ff00u && blue == 0x0000ffu) {
            XSetWindowBackground(d, GDK_WINDOW_XID(gdk), *rgb & 0xffffffu);
            return;
        }
    }
    XSetWindowBackgroundPixmap(d, GDK_WINDOW_XID(gdk), None);
}

void GtkHostWindow::attach_view(GtkWidget* view) {
    if (window_ == nullptr) return;
    gtk_container_add(GTK_CONTAINER(window_), view);
    gtk_widget_show(view);
    view_ = view;
    apply_engine_hooks();
}

// Connects what was asked for before the view existed; each hook is applied once.
void GtkHostWindow::apply_engine_hooks() {
    if (view_ == nullptr || !WEBKIT_IS_WEB_VIEW(view_)) return;
    // Before the pinch blocker, which ends the emission for pinches.
    if (!pinch_forward_connected_) {
        g_signal_connect(view_, "event", G_CALLBACK(forward_pinch), this);
        pinch_forward_connected_ = true;
    }
    for (auto& handler : pending_failure_handlers_) {
        connect_web_process_terminated(WEBKIT_WEB_VIEW(view_), [handler](const std::string& name, int code) {
            handler(framework::WebProcessFailure{name, code});
        });
    }
    pending_failure_handlers_.clear();
    if (pinch_zoom_blocked_ && !pinch_zoom_block_applied_) {
        block_page_pinch_zoom(WEBKIT_WEB_VIEW(view_));
        pinch_zoom_block_applied_ = true;
    }
}

base::Result<void> GtkHostWindow::on_web_process_failed(std::function<void(const framework::WebProcessFailure&)> handler) {
    bool queued = on_main([this, handler = std::move(handler)]() mutable {
        pending_failure_handlers_.push_back(std::move(handler));
        apply_engine_hooks();
    });
    if (!queued) return base::failure("the window is gone");
    return {};
}

gboolean GtkHostWindow::forward_pinch(GtkWidget*, GdkEvent* event, gpointer self) {
    auto* w = static_cast<GtkHostWindow*>(self);
    if (event->type != GDK_TOUCHPAD_PINCH || !w->pinch_handler_) return FALSE;
    const auto& p = event->touchpad_pinch;
    framework::TouchpadPinch pinch;
    switch (p.phase) {
        case GDK_TOUCHPAD_GESTURE_PHASE_BEGIN: pinch.phase = framework::TouchpadPinch::Phase::Begin; break;
        case GDK_TOUCHPAD_GESTURE_PHASE_UPDATE: pinch.phase = framework::TouchpadPinch::Phase::Update; break;
        case GDK_TOUCHPAD_GESTURE_PHASE_END: pinch.phase = framework::TouchpadPinch::Phase::End; break;
        default: pinch.phase = framework::TouchpadPinch::Phase::Cancel; break;
    }
    pinch.scale = p.scale;
    pinch.dx = p.dx;
    pinch.dy = p.dy;
    pinch.x = p.x;
    pinch.y = p.y;
    auto handler = w->pinch_handler_;
    handler(pinch);
    return TRUE;
}

base::Result<void> GtkHostWindow::on_touchpad_pinch(std::function<void(const framework::TouchpadPinch&)> handler) {
    bool queued = on_main([this, handler = std::move(handler)]() mutable {
        pinch_handler_ = std::move(handler);
        if (window_ != nullptr) gtk_widget_add_events(window_, GDK_TOUCHPAD_GESTURE_MASK);
        if (view_ != nullptr) gtk_widget_add_events(view_, GDK_TOUCHPAD_GESTURE_MASK);
        apply_engine_hooks();
    });
    if (!queued) return base::failure("the window is gone");
    return {};
}

base::Result<void> GtkHostWindow::disable_page_pinch_zoom() {
    bool queued = on_main([this] {
        pinch_zoom_blocked_ = true;
        apply_engine_hooks();
    });
    if (!queued) return base::failure("the window is gone");
    return {};
}

base::Result<void> GtkHostWindow::set_keyboard_grab(bool on) {
    if (main_loop_->is_main_thread()) {
        if (window_ == nullptr) return base::failure("the window is gone");
        if (!on) {
            release_keyboard_here();
            return {};
        }
        return grab_keyboard_here();
    }
    if (!alive()) return base::failure("the window is gone");
    auto answer = std::make_shared<std::promise<base::Result<void>>>();
    auto future = answer->get_future();
    main_loop_->post([self = shared_from_this(), on, answer] { answer->set_value(self->set_keyboard_grab(on)); });
    if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        return base::failure("the window did not answer");
    }
    return future.get();
}

base::Result<void> GtkHostWindow::grab_keyboard_here() {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk) || !gtk_widget_get_mapped(window_)) {
        return base::failure("the window is not shown");
    }
    if (keyboard_grabbed_) return {};
    GdkDisplay* display = gdk_window_get_display(gdk);
    Display* d = GDK_WINDOW_XDISPLAY(gdk);
    // The grab goes to the window that has the focus inside this one (GDK's focus window), so
    // that the focus does not move and the page keeps its focused field; no other window's
    // passive grab (another program's hotkey) can take a key while it lasts.
    ::Window focus = 0;
    int revert = 0;
    gdk_x11_display_error_trap_push(display);
    XGetInputFocus(d, &focus, &revert);
    bool inside = x_window_within(d, focus, GDK_WINDOW_XID(gdk));
    int status = inside ? XGrabKeyboard(d, focus, True, GrabModeAsync, GrabModeAsync, CurrentTime) : GrabNotViewable;
    XFlush(d);
    gdk_x11_display_error_trap_pop_ignored(display);
    if (!inside) return base::failure("the window does not have the keyboard focus");
    if (status == AlreadyGrabbed) return base::failure("another program holds the whole keyboard");
    if (status != GrabSuccess) return base::failure("the keyboard cannot be taken");
    keyboard_grabbed_ = true;
    auto weak = new std::weak_ptr<GtkHostWindow>(weak_from_this());
    grab_watch_ = g_timeout_add_full(G_PRIORITY_DEFAULT, kGrabWatchMs, watch_keyboard_grab, weak,
                                     [](gpointer data) { delete static_cast<std::weak_ptr<GtkHostWindow>*>(data); });
    return {};
}

void GtkHostWindow::release_keyboard_here() {
    if (grab_watch_ != 0) {
        g_source_remove(grab_watch_);
        grab_watch_ = 0;
    }
    if (!keyboard_grabbed_) return;
    keyboard_grabbed_ = false;
    if (window_ == nullptr) return;  // the grab ended with its window
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return;
    XUngrabKeyboard(GDK_WINDOW_XDISPLAY(gdk), CurrentTime);
    XFlush(GDK_WINDOW_XDISPLAY(gdk));
}

// While the keyboard is held, the focus may still move (a click into another application): GTK
// hears of no focus change during a grab, so the grab looks for itself and ends; the release then
// tells GTK and the page that the focus has gone.
gboolean GtkHostWindow::watch_keyboard_grab(gpointer data) {
    auto self = static_cast<std::weak_ptr<GtkHostWindow>*>(data)->lock();
    if (!self || self->window_ == nullptr || !self->keyboard_grabbed_) return G_SOURCE_REMOVE;
    GdkWindow* gdk = gtk_widget_get_window(self->window_);
    bool keep = gdk != nullptr && gtk_widget_get_mapped(self->window_);
    if (keep) {
        Display* d = GDK_WINDOW_XDISPLAY(gdk);
        ::Window focus = 0;
        int revert = 0;
        gdk_x11_display_error_trap_push(gdk_window_get_display(gdk));
        XGetInputFocus(d, &focus, &revert);
        keep = x_window_within(d, focus, GDK_WINDOW_XID(gdk));
        gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(gdk));
    }
    if (keep) return G_SOURCE_CONTINUE;
    self->grab_watch_ = 0;  // this source ends with the return below
    self->release_keyboard_here();
    return G_SOURCE_REMOVE;
}

bool GtkHostWindow::set_fullscreen(bool on) {
    return on_main([this, on] {
        if (on) {
            gtk_window_fullscreen(GTK_WINDOW(window_));
        } else {
            gtk_window_unfullscreen(GTK_WINDOW(window_));
        }
    });
}

// X shapes: an empty input region lets every pointer event through; a bounding region cuts the
// window itself, so that without a compositor nothing outside it covers the screen.
bool GtkHostWindow::set_click_through(bool on) {
    return on_main([this, on] {
        if (on) {
            cairo_region_t* empty = cairo_region_create();
            gtk_widget_input_shape_combine_region(window_, empty);
            cairo_region_destroy(empty);
        } else {
            gtk_widget_input_shape_combine_region(window_, nullptr);
        }
    });
}

bool GtkHostWindow::set_visible_region(std::optional<std::vector<framework::PhysicalRect>> rects) {
    return on_main([this, rects = std::move(rects)] {
        set_x_shape(rects);
        if (!rects) {
            gtk_widget_shape_combine_region(window_, nullptr);
            return;
        }
        const int scale = std::max(1, gtk_widget_get_scale_factor(window_));
        cairo_region_t* region = cairo_region_create();
        for (const auto& r : *rects) {
            if (r.width <= 0 || r.height <= 0) continue;
            cairo_rectangle_int_t c{r.x / scale, r.y / scale, (r.width + scale - 1) / scale,
                                    (r.height + scale - 1) / scale};
            cairo_region_union_rectangle(region, &c);
        }
        gtk_widget_shape_combine_region(window_, region);
        cairo_region_destroy(region);
    });
}

bool GtkHostWindow::show_stand_in(const framework::StandIn& stand_in) {
    if (stand_in.screen_area.width <= 0 || stand_in.screen_area.height <= 0) return false;
    return on_main([this, stand_in] { show_stand_in_here(stand_in); });
}

bool GtkHostWindow::drop_stand_in() {
    return on_main([this] { drop_stand_in_here(); });
}

void GtkHostWindow::show_stand_in_here(const framework::StandIn& stand_in) {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return;
    GdkVisual* visual = gdk_window_get_visual(gdk);
    if (visual == nullptr || gdk_visual_get_visual_type(visual) != GDK_VISUAL_TRUE_COLOR) return;
    Pixmap pixmap = stand_in_pixmap(gdk, stand_in);
    if (pixmap == 0) return;
    drop_stand_in_here();
    Display* d = GDK_WINDOW_XDISPLAY(gdk);
    stand_in_pixmap_ = pixmap;
    stand_in_surface_ = cairo_xlib_surface_create(d, pixmap, GDK_VISUAL_XVISUAL(visual), stand_in.screen_area.width,
                                                  stand_in.screen_area.height);
    const int scale = std::max(1, gtk_widget_get_scale_factor(window_));
    cairo_surface_set_device_scale(stand_in_surface_, scale, scale);
    XSetWindowBackgroundPixmap(d, GDK_WINDOW_XID(gdk), pixmap);
    if (!stand_in_draw_connected_) {
        // Before the window's own handler: while a stand-in is shown, it is all a frame holds.
        g_signal_connect(window_, "draw", G_CALLBACK(draw_stand_in), this);
        stand_in_draw_connected_ = true;
    }
    if (gtk_widget_get_mapped(window_)) {
        XClearArea(d, GDK_WINDOW_XID(gdk), 0, 0, 0, 0, False);
        gtk_widget_queue_draw(window_);
    }
    XFlush(d);
}

void GtkHostWindow::drop_stand_in_here(bool redraw) {
    if (stand_in_surface_ == nullptr && stand_in_pixmap_ == 0) return;
    if (stand_in_surface_ != nullptr) cairo_surface_destroy(stand_in_surface_);
    stand_in_surface_ = nullptr;
    if (window_ == nullptr) return;
    if (GdkWindow* gdk = gtk_widget_get_window(window_); gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) {
        set_x_background(x_background_);
        if (stand_in_pixmap_ != 0) XFreePixmap(GDK_WINDOW_XDISPLAY(gdk), stand_in_pixmap_);
        XFlush(GDK_WINDOW_XDISPLAY(gdk));
    }
    stand_in_pixmap_ = 0;
    if (redraw) gtk_widget_queue_draw(window_);
}

gboolean GtkHostWindow::draw_stand_in(GtkWidget*, cairo_t* cr, gpointer self) {
    auto* w = static_cast<GtkHostWindow*>(self);
    if (w->stand_in_surface_ == nullptr) return FALSE;
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, w->stand_in_surface_, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    return TRUE;
}

// GDK gives a hidden top-level window its new shape only once it is mapped again, so that it
// comes up with its old shape for a moment: the X server gets the shape at once as well (in
// device pixels, as the rectangles are).
void GtkHostWindow::set_x_shape(const std::optional<std::vector<framework::PhysicalRect>>& rects) {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return;
    GdkDisplay* display = gdk_window_get_display(gdk);
    Display* d = GDK_WINDOW_XDISPLAY(gdk);
    gdk_x11_display_error_trap_push(display);
    if (!rects) {
        XShapeCombineMask(d, GDK_WINDOW_XID(gdk), ShapeBounding, 0, 0, None, ShapeSet);
    } else {
        std::vector<XRectangle> xr;
        for (const auto& r : *rects) {
            if (r.width <= 0 || r.height <= 0) continue;
            xr.push_back({static_cast<short>(std::clamp(r.x, -32768, 32767)),
                          static_cast<short>(std::clamp(r.y, -32768, 32767)),
                          static_cast<unsigned short>(std::min(r.width, 65535)),
                          static_cast<unsigned short>(std::min(r.height, 65535))});
        }
        XShapeCombineRectangles(d, GDK_WINDOW_XID(gdk), ShapeBounding, 0, 0, xr.data(), static_cast<int>(xr.size()),
                                ShapeSet, Unsorted);
    }
    gdk_x11_display_error_trap_pop_ignored(display);
}

bool GtkHostWindow::set_background_rgb(std::uint32_t rgb) {
    return on_main([this, rgb] {
        const std::uint32_t c = rgb & 0xffffffu;
        char css[64];
        std::snprintf(css, sizeof css, "window { background-color: #%06x; }", c);
        if (background_css_ == nullptr) {
            background_css_ = gtk_css_provider_new();
            gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(background_css_),
                                           GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
            g_object_unref(background_css_);
        }
        gtk_css_provider_load_from_data(background_css_, css, -1, nullptr);
        x_background_ = c;
        // A stand-in keeps its picture as the background until it is dropped.
        if (stand_in_pixmap_ == 0) set_x_background(c);
        if (view_ != nullptr && WEBKIT_IS_WEB_VIEW(view_)) {
            GdkRGBA colour{((c >> 16) & 0xff) / 255.0, ((c >> 8) & 0xff) / 255.0, (c & 0xff) / 255.0, 1.0};
            webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view_), &colour);
        }
        gtk_widget_queue_draw(window_);
    });
}

bool GtkHostWindow::show() {
    return on_main([this] { gtk_widget_show(window_); });
}

bool GtkHostWindow::hide() {
    return on_main([this] {
        release_keyboard_here();
        drop_stand_in_here();
        gtk_widget_hide(window_);
    });
}

bool GtkHostWindow::close() {
    return on_main([this] {
        // The page's pictures, canvases and players go at once: the engine frees the rest of a
        // closed page only when it next collects its garbage, which may be long after.
        if (view_ != nullptr && WEBKIT_IS_WEB_VIEW(view_)) {
            webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view_), kLetPicturesGo, -1, nullptr, nullptr, nullptr,
                                                nullptr, nullptr);
        }
        gtk_widget_destroy(window_);
    });
}

bool GtkHostWindow::set_focus(std::uint32_t user_time) {
    return on_main([this, user_time] {
        gtk_window_present_with_time(GTK_WINDOW(window_), user_time_or_now(window_, user_time));
    });
}

bool GtkHostWindow::start_dragging() {
    return on_main([this] {
        GdkWindow* gdk = gtk_widget_get_window(window_);
        if (!gdk) return;
        GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return;
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, gtk_get_current_event_time());
    });
}

bool GtkHostWindow::present(std::uint32_t user_time) {
    return on_main([this, user_time] {
        guint32 time = user_time_or_now(window_, user_time);
        bool was_visible = gtk_widget_get_visible(window_) != FALSE;
        // Maps a hidden window with the user time set, and focuses a visible one.
        gtk_window_present_with_time(GTK_WINDOW(window_), time);
        // Window managers do not always focus a window on map (openbox leaves skip-taskbar
        // windows alone): ask for it right behind the map request, which the window manager
        // reads first.
        if (!was_visible) {
            if (GdkWindow* gdk = gtk_widget_get_window(window_)) gdk_window_focus(gdk, time);
        }
    });
}

base::Result<void> GtkHostWindow::popup_menu(const std::vector<framework::MenuItem>& items, double x, double y,
                                             std::function<void(const std::string&)> on_chosen,
                                             std::function<void()> on_closed) {
    if (!main_loop_->is_main_thread()) return base::failure("menus are shown from the main thread");
    if (window_ == nullptr) return base::failure("the window is gone");
    return popup_gtk_menu(window_, items, x, y, std::move(on_chosen), std::move(on_closed));
}

std::optional<bool> GtkHostWindow::is_visible() const {
    if (main_loop_->is_main_thread()) {
        if (window_ == nullptr) return std::nullopt;
        return gtk_widget_get_visible(window_) != FALSE;
    }
    std::lock_guard g(mutex_);
    if (destroyed_) return std::nullopt;
    return visible_;
}

std::optional<bool> GtkHostWindow::is_focused() const {
    if (main_loop_->is_main_thread()) {
        if (window_ == nullptr) return std::nullopt;
        return gtk_window_is_active(GTK_WINDOW(window_)) != FALSE;
    }
    std::lock_guard g(mutex_);
    if (destroyed_) return std::nullopt;
    return focused_;
}

bool GtkHostWindow::set_outer_position(framework::PhysicalPosition position) {
    return on_main([this, position] {
        int scale = std::max(1, gtk_widget_get_scale_factor(window_));
        gtk_window_move(GTK_WINDOW(window_), position.x / scale, position.y / scale);
    });
}

bool GtkHostWindow::set_inner_size(framework::PhysicalSize size) {
    return on_main([this, size] {
        int scale = std::max(1, gtk_widget_get_scale_factor(window_));
        int w = std::max(1, static_cast<int>(size.width) / scale);
        int h = std::max(1, static_cast<int>(size.height) / scale);
        apply_size_hints(w, h);
        gtk_window_resize(GTK_WINDOW(window_), w, h);
    });
}

void GtkHostWindow::apply_size_hints(int width, int height) {
    GdkGeometry geometry{};
    int flags = 0;
    if (!spec_.resizable) {
        geometry.min_width = geometry.max_width = width;
        geometry.min_height = geometry.max_height = height;
        flags = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
    } else if (spec_.min_width || spec_.min_height) {
        geometry.min_width = spec_.min_width ? logical(*spec_.min_width) : 1;
        geometry.min_height = spec_.min_height ? logical(*spec_.min_height) : 1;
        flags = GDK_HINT_MIN_SIZE;
    } else {
        // The page's own minimum size must not keep a window from its declared size.
        geometry.min_width = 1;
        geometry.min_height = 1;
        flags = GDK_HINT_MIN_SIZE;
    }
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, static_cast<GdkWindowHints>(flags));
}

std::optional<framework::PhysicalSize> GtkHostWindow::outer_size() const {
    if (!main_loop_->is_main_thread() || window_ == nullptr || !gtk_widget_get_mapped(window_)) return std::nullopt;
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (gdk == nullptr) return std::nullopt;
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    int scale = std::max(1, gtk_widget_get_scale_factor(window_));
    return framework::PhysicalSize{static_cast<std::uint32_t>(std::max(frame.width, 0) * scale),
                                   static_cast<std::uint32_t>(std::max(frame.height, 0) * scale)};
}

std::optional<framework::PhysicalPosition> GtkHostWindow::outer_position() const {
    if (main_loop_->is_main_thread()) {
        if (window_ == nullptr) return std::nullopt;
        int x = 0;
        int y = 0;
        gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
        int scale = std::max(1, gtk_widget_get_scale_factor(window_));
        return framework::PhysicalPosition{x * scale, y * scale};
    }
    std::lock_guard g(mutex_);
    if (destroyed_) return std::nullopt;
    return position_;
}

std::optional<framework::PhysicalSize> GtkHostWindow::inner_size() const {
    if (main_loop_->is_main_thread()) {
        if (window_ == nullptr) return std::nullopt;
        int w = 0;
        int h = 0;
        gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
        int scale = std::max(1, gtk_widget_get_scale_factor(window_));
        return framework::PhysicalSize{static_cast<std::uint32_t>(w * scale), static_cast<std::uint32_t>(h * scale)};
    }
    std::lock_guard g(mutex_);
    if (destroyed_) return std::nullopt;
    return size_;
}

std::optional<double> GtkHostWindow::scale_factor() const {
    if (main_loop_->is_main_thread()) {
        if (window_ == nullptr) return std::nullopt;
        return static_cast<double>(gtk_widget_get_scale_factor(window_));
    }
    std::lock_guard g(mutex_);
    if (destroyed_) return std::nullopt;
    return static_cast<double>(scale_);
}

std::uint64_t GtkHostWindow::native_id() const {
    std::lock_guard g(mutex_);
    return destroyed_ ? 0 : xid_;
}

void GtkHostWindow::on_window_event(std::function<void(const framework::WindowEvent&)> handler) {
    std::lock_guard g(mutex_);
    event_handler_ = std::move(handler);
}

void GtkHostWindow::emit(framework::WindowEventKind kind) {
    std::function<void(const framework::WindowEvent&)> handler;
    {
        std::lock_guard g(mutex_);
        handler = event_handler_;
    }
    if (handler) handler(framework::WindowEvent{kind});
}

void GtkHostWindow::handle_configure(int x, int y, int width, int height) {
    bool moved = false;
    bool resized = false;
    {
        std::lock_guard g(mutex_);
        scale_ = std::max(1, gtk_widget_get_scale_factor(window_));
        framework::PhysicalPosition p{x * scale_, y * scale_};
        framework::PhysicalSize s{static_cast<std::uint32_t>(width * scale_),
                                  static_cast<std::uint32_t>(height * scale_)};
        moved = p.x != position_.x || p.y != position_.y;
        resized = s.width != size_.width || s.height != size_.height;
        position_ = p;
        size_ = s;
    }
    if (moved) emit(framework::WindowEventKind::Moved);
    if (resized) emit(framework::WindowEventKind::Resized);
}

gboolean GtkHostWindow::on_configure_event(GtkWidget* widget, GdkEventConfigure* event, gpointer self) {
    auto* w = static_cast<GtkHostWindow*>(self);
    int x = 0;
    int y = 0;
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    w->handle_configure(x, y, event->width, event->height);
    return FALSE;
}

gboolean GtkHostWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<GtkHostWindow*>(self);
    {
        std::lock_guard g(w->mutex_);
        w->focused_ = true;
    }
    w->emit(framework::WindowEventKind::FocusGained);
    return FALSE;
}

gboolean GtkHostWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<GtkHostWindow*>(self);
    // A window that lost the focus gives the keyboard back at once.
    w->release_keyboard_here();
    {
        std::lock_guard g(w->mutex_);
        w->focused_ = false;
    }
    w->emit(framework::WindowEventKind::FocusLost);
    return FALSE;
}

gboolean GtkHostWindow::on_delete_event(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkHostWindow*>(self)->emit(framework::WindowEventKind::CloseRequested);
    return FALSE;  // the default handler destroys the window
}

void GtkHostWindow::on_map(GtkWidget*, gpointer self) {
    auto* w = static_cast<GtkHostWindow*>(self);
    std::lock_guard g(w->mutex_);
    w->visible_ = true;
}

void GtkHostWindow::on_unmap(GtkWidget*, gpointer self) {
    auto* w = static_cast<GtkHostWindow*>(self);
    std::lock_guard g(w->mutex_);
    w->visible_ = false;
}

void GtkHostWindow::on_destroy(GtkWidget*, gpointer self) { static_cast<GtkHostWindow*>(self)->handle_destroy(); }

void GtkHostWindow::handle_destroy() {
    // Keep this object alive through the handlers even when they drop the last reference.
    auto keep = shared_from_this();
    {
        std::lock_guard g(mutex_);
        destroyed_ = true;
        visible_ = false;
        focused_ = false;
        xid_ = 0;
    }
    drop_stand_in_here(/*redraw=*/false);
    window_ = nullptr;
    view_ = nullptr;
    background_css_ = nullptr;
    release_keyboard_here();
    emit(framework::WindowEventKind::Destroyed);
    if (destroyed_handler_) destroyed_handler_();
}

}  // namespace nimbrel::platform::linux_backend
