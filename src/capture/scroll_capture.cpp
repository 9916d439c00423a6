#include "capture/scroll_capture.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "capture/capture_frame.hpp"
#include "capture/overlay_windows.hpp"
#include "base/png_parallel.hpp"
#include "capture/screen_grab.hpp"
#include "base/base64.hpp"
#include "config/declared_windows.hpp"
#include "diagnostics/tracker.hpp"
#include "framework/app.hpp"
#include "framework/log.hpp"
#include "framework/named_thread.hpp"
#include "platform/global_shortcuts.hpp"

namespace nimbrel::capture {

namespace {

constexpr std::string_view kLog = "nimbrel_lib::scroll_capture";
// The cancel wait sleeps in slices this long, so a cancel ends the wait within one slice.
constexpr std::chrono::milliseconds kCancelSlice{10};
// How often the first grab may be dropped for one with nothing in common with it.
constexpr int kStaleFirstFrames = 2;

void close_window(framework::App& app, const char* label) {
    if (auto w = app.windows().get(label)) w->close();
}

void hide_frame(framework::App& app, ScrollCaptureState& state) {
    if (state.hooks.hide_frame) state.hooks.hide_frame(app);
}

ScrollCaptureProgress progress_of(const ScrollCaptureSession& s) {
    return {s.is_capturing, s.stitcher.frame_count, s.stitcher.total_height, s.stitcher.width, s.started_at,
            s.stitcher.direction};
}

// Publishes the session's progress for the page's polls; called with the session locked, so the
// published record never goes back behind a stop or cancel.
void publish(ScrollCaptureState& state, const ScrollCaptureSession& s, bool render_preview) {
    std::optional<base::RgbaImage> preview;
    bool has_canvas = s.stitcher.canvas.has_value();
    if (render_preview && has_canvas && s.stitcher.canvas_width > 0 && s.stitcher.canvas_height > 0) {
        preview = render_scroll_preview(*s.stitcher.canvas, s.stitcher.canvas_width, s.stitcher.canvas_height);
    }
    try {
        auto p = state.published.lock();
        p->progress = progress_of(s);
        p->has_canvas = has_canvas;
        if (render_preview || !has_canvas) p->preview = std::move(preview);
    } catch (const framework::PoisonedLock&) {
    }
}

bool rects_meet(const platform::ScreenRect& a, const platform::ScreenRect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// Sets is_capturing false after an automatic stop and tells the controls page.
void auto_stop(framework::App& app, ScrollCaptureState& state) {
    try {
        auto s = state.session.lock();
        s->is_capturing = false;
        publish(state, *s, false);
    } catch (const framework::PoisonedLock&) {
    }
    app.events().emit(kScrollAutoStopEvent);
}

// The session stops: it is no longer marked running and its grabbing loop is told to end.
void stop_capturing(ScrollCaptureSession& s) {
    s.is_capturing = false;
    if (s.cancel_tx) {
        s.cancel_tx->send();
        s.cancel_tx->drop_sender();
        s.cancel_tx.reset();
    }
}

}  // namespace

bool CancelSignal::wait(const platform::Clock& clock, std::chrono::milliseconds duration) const {
    auto left = duration;
    while (left.count() > 0) {
        if (ended()) return true;
        auto slice = std::min(left, kCancelSlice);
        clock.sleep_for(slice);
        left -= slice;
    }
    return ended();
}

nlohmann::ordered_json progress_json(const ScrollCaptureProgress& p, std::chrono::steady_clock::time_point now) {
    std::uint64_t elapsed = 0;
    if (p.started_at && now > *p.started_at) {
        elapsed = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - *p.started_at).count());
    }
    nlohmann::ordered_json j;
    j["is_capturing"] = p.is_capturing;
    j["frame_count"] = p.frame_count;
    j["total_height"] = p.total_height;
    j["width"] = p.width;
    j["elapsed_secs"] = elapsed;
    j["scroll_direction"] = std::string(direction_wire_name(p.direction));
    return j;
}

base::RgbaImage render_scroll_preview(std::span<const std::uint8_t> canvas, std::uint32_t width, std::uint32_t height) {
    double f = std::min(200.0 / width, 1.0);
    auto out_w = static_cast<std::uint32_t>(std::max(static_cast<double>(width) * f, 1.0));
    auto out_h = static_cast<std::uint32_t>(std::max(static_cast<double>(height) * f, 1.0));
    base::RgbaImage img;
    img.width = out_w;
    img.height = out_h;
    img.pixels.resize(std::size_t{out_w} * out_h * 4);
    for (std::uint32_t y = 0; y < out_h; ++y) {
        auto sy = std::min<std::uint64_t>(height - 1, static_cast<std::uint64_t>(y / f));
        for (std::uint32_t x = 0; x < out_w; ++x) {
            auto sx = std::min<std::uint64_t>(width - 1, static_cast<std::uint64_t>(x / f));
            std::size_t src = (sy * width + sx) * 4;
            auto* dst = &img.pixels[(std::size_t{y} * out_w + x) * 4];
            if (src + 4 <= canvas.size()) {
                std::copy_n(&canvas[src], 4, dst);
            } else {
                dst[0] = dst[1] = dst[2] = 0;
                dst[3] = 255;
            }
        }
    }
    return img;
}

base::Result<CapturedFrame> grab_screen_region(platform::Screens& screens, const ScrollCaptureRegion& region) {
    platform::ScreenRect rect{region.x, region.y, static_cast<std::int32_t>(region.width),
                              static_cast<std::int32_t>(region.height)};
    auto pixels = screens.grab(rect);
    if (!pixels) return base::failure(std::move(pixels.error()));
    // X servers leave the fourth byte undefined; the screen is opaque.
    for (std::size_t i = 3; i < pixels->rgba.size(); i += 4) pixels->rgba[i] = 255;
    return CapturedFrame{std::move(pixels->rgba), pixels->width, pixels->height};
}

platform::ScreenRect place_scroll_controls(const framework::CursorScreen& screen, const platform::ScreenRect& sel) {
    return place_controls_off_region(screen, sel, kControlsWidth, kControlsHeight, kControlsMargin);
}

platform::ScreenRect place_controls_off_region(const framework::CursorScreen& screen, const platform::ScreenRect& sel,
                                               double width, double height, double margin) {
    double s = screen.scale;
    std::int32_t w = std::max(framework::round_saturated(width * s), 1);
    std::int32_t h = std::max(framework::round_saturated(height * s), 1);
    std::int32_t m = framework::round_saturated(margin * s);
    std::int32_t pw = screen.physical_width;
    std::int32_t ph = screen.physical_height;
    std::int32_t centre_x = (pw - w) / 2;
    const platform::ScreenRect candidates[] = {
        {centre_x, m, w, h},                                   // the usual spot
        {centre_x, sel.y + sel.height + m / 2, w, h},          // below the rectangle
        {centre_x, sel.y - m / 2 - h, w, h},                   // above it
        {sel.x + sel.width + m / 2, m, w, h},                  // to its right
        {sel.x - m / 2 - w, m, w, h},                          // to its left
        {centre_x, ph - m - h, w, h},                          // the far edge of the monitor
    };
    platform::ScreenRect chosen = candidates[0];
    for (const auto& c : candidates) {
        bool inside = c.x >= 0 && c.y >= 0 && c.x + c.width <= pw && c.y + c.height <= ph;
        if (inside && !rects_meet(c, sel)) {
            chosen = c;
            break;
        }
    }
    chosen.x += screen.physical_x;
    chosen.y += screen.physical_y;
    return chosen;
}

base::Result<void> start_scroll_selection(framework::App& app) {
    auto& platform = app.platform();
    framework::log::info(kLog, "[ScrollCapture] Starting selection overlay...");
    framework::CursorScreen screen = framework::get_cursor_screen(*platform.screens);
    framework::log::info(kLog, fmt::format("[ScrollCapture] Screen detected: {}x{} at ({}, {})", screen.width, screen.height,
                                screen.x, screen.y));
    if (auto state = app.state().try_get<ScrollCaptureState>()) {
        try {
            state->session.lock()->selection_screen = screen;
        } catch (const framework::PoisonedLock&) {
        }
    }
    auto grab = capture_full_screen(*platform.screens, screen);
    if (!grab) {
        framework::log::error(kLog, fmt::format("[ScrollCapture] Screen capture failed: {}", grab.error()));
        return base::failure(grab.error());
    }
    auto data = app.state().try_get<ScreenshotData>();
    if (!data) return base::failure("screenshot data not managed");
    auto saved = save_screenshot_tempfile(*platform.env, *data, *grab, std::nullopt);
    if (!saved) return base::failure(saved.error());
    framework::log::info(kLog, fmt::format("[ScrollCapture] Screen captured ({} bytes png, saved to {})", grab->size(),
                                saved->string()));
    *grab = std::vector<std::uint8_t>();

    close_before_rebuild(app, kScrollOverlayLabel);
    framework::log::info(kLog, fmt::format("[ScrollCapture] Creating overlay window: {}x{} at ({}, {})", screen.width,
                                screen.height, screen.x, screen.y));
    auto spec = overlay_window_spec({}, kScrollOverlayLabel, "/scroll-capture-overlay.html");
    spec.width = screen.width;
    spec.height = screen.height;
    auto window = build_capture_window(app, spec);
    if (!window) {
        framework::log::error(kLog, fmt::format("[ScrollCapture] Failed to create overlay window: {}", window.error()));
        return base::failure(window.error());
    }
    framework::log::info(kLog, "[ScrollCapture] Overlay window created successfully");
    cover_monitor(app, **window, screen);
    return {};
}

void toggle_scroll_capture_from_hotkey(framework::App& app) {
    auto state = app.state().try_get<ScrollCaptureState>();
    if (state && scroll_capture_active(*state)) {
        (void)finish_scroll_capture(app, *state);
        return;
    }
    if (auto opened = start_scroll_selection(app); !opened) {
        framework::log::error(kLog, fmt::format("[ScrollCapture] selection failed: {}", opened.error()));
    }
}

void on_scroll_capture_hotkey(framework::App& app) {
    framework::log::info(kLog, "[ScrollCapture] Hotkey pressed!");
    framework::spawn_named_thread("scrollcap-hk", [weak = app.weak_from_this()] {
        if (auto a = weak.lock()) toggle_scroll_capture_from_hotkey(*a);
    });
}

namespace {

// Marks the session running with a fresh stitcher and cancel channel (an earlier channel is
// cancelled); the region in the screen's physical pixels.
base::Result<void> mark_session_running(ScrollCaptureState& state, platform::Clock& clock, std::uint32_t x,
                                        std::uint32_t y, std::uint32_t width, std::uint32_t height,
                                        ScrollCaptureRegion& region, std::optional<framework::CursorScreen>& screen) {
    try {
        auto s = state.session.lock();
        std::int32_t ox = s->selection_screen ? s->selection_screen->physical_x : 0;
        std::int32_t oy = s->selection_screen ? s->selection_screen->physical_y : 0;
        region = {static_cast<std::int32_t>(static_cast<std::int64_t>(x) + ox),
                  static_cast<std::int32_t>(static_cast<std::int64_t>(y) + oy), width, height};
        s->is_capturing = true;
        s->stitcher = Stitcher{};
        s->started_at = clock.steady_now();
        if (s->cancel_tx) {
            s->cancel_tx->send();
            s->cancel_tx->drop_sender();
        }
        s->cancel_tx = std::make_shared<CancelSignal>();
        screen = s->selection_screen;
        publish(state, *s, false);
    } catch (const framework::PoisonedLock& e) {
        return base::failure(e.what());
    }
    return {};
}

// Without its controls nobody can end the session: leave nothing marked as running, so the next
// hotkey press starts a new capture.
void unmark_session_running(ScrollCaptureState& state) {
    try {
        auto s = state.session.lock();
        stop_capturing(*s);
        publish(state, *s, false);
    } catch (const framework::PoisonedLock&) {
    }
}

base::Result<std::shared_ptr<framework::Window>> build_scroll_controls(framework::App& app) {
    close_before_rebuild(app, kScrollControlsLabel);
    auto spec = overlay_window_spec({}, kScrollControlsLabel, "/scroll-capture-controls.html");
    spec.title = "Scroll capture";
    spec.width = kControlsWidth;
    spec.height = kControlsHeight;
    spec.transparent = true;
    spec.always_on_top = true;
    spec.focus = false;
    return build_capture_window(app, spec);
}

// The controls beside the selection and the frame around it, on the selection's monitor.
void show_controls_and_frame(framework::App& app, ScrollCaptureState& state, framework::Window& controls,
                             const std::optional<framework::CursorScreen>& screen, std::uint32_t x, std::uint32_t y,
                             std::uint32_t width, std::uint32_t height) {
    if (screen) {
        place_window(controls, place_scroll_controls(*screen, {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                                                               static_cast<std::int32_t>(width),
                                                               static_cast<std::int32_t>(height)}));
    }
    controls.show();

    if (screen) {
        if (state.hooks.show_frame) {
            state.hooks.show_frame(app, *screen, kScrollCaptureFrameColor,
                                   {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                                    static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)});
        }
    } else {
        framework::log::warn(kLog, "[ScrollCapture] cursor_screen missing at begin_*, skipping frame overlay");
    }
}

// The grabbing loop, on the blocking pool, with the session's cancel channel.
base::Result<void> start_capture_loop(framework::App& app, ScrollCaptureState& state,
                                      const ScrollCaptureRegion& region) {
    std::shared_ptr<CancelSignal> receiver;
    try {
        auto s = state.session.lock();
        receiver = s->cancel_tx;
    } catch (const framework::PoisonedLock& e) {
        hide_frame(app, state);
        return base::failure(e.what());
    }
    if (!receiver) {
        hide_frame(app, state);
        return base::failure("No cancel channel");
    }

    auto app_handle = app.shared_from_this();
    auto state_handle = app.state().try_get<ScrollCaptureState>();
    if (!state_handle || state_handle.get() != &state) {
        // A state that is not the managed one (tests drive it directly) lives as long as the app.
        state_handle = std::shared_ptr<ScrollCaptureState>(app_handle, &state);
    }
    app.spawn_blocking([app_handle, state_handle, receiver, region] {
        scroll_capture_loop(app_handle, state_handle, receiver, region);
    });
    return {};
}

}  // namespace

base::Result<void> begin_scroll_capture_session(framework::App& app, ScrollCaptureState& state,
                                                diagnostics::Tracker* tracker, std::uint32_t x,
                                                std::uint32_t y, std::uint32_t width, std::uint32_t height) {
    auto& clock = *app.platform().clock;
    close_window(app, kScrollOverlayLabel);
    // The overlay must be gone from the screen before the first grab.
    clock.sleep_for(std::chrono::milliseconds(500));
    auto fresh = framework::get_cursor_screen(*app.platform().screens);
    framework::log::info(kLog, fmt::format("[ScrollCapture] begin: selection x={} y={} w={} h={} dpr={}", x, y, width, height,
                                fresh.scale));

    ScrollCaptureRegion region;
    std::optional<framework::CursorScreen> screen;
    if (auto step = mark_session_running(state, clock, x, y, width, height, region, screen); !step) return step;
    auto controls = build_scroll_controls(app);
    if (!controls) {
        unmark_session_running(state);
        return base::failure(controls.error());
    }
    show_controls_and_frame(app, state, **controls, screen, x, y, width, height);
    if (auto step = start_capture_loop(app, state, region); !step) return step;
    if (tracker != nullptr) diagnostics::track(*tracker, "scroll_capture_started", nullptr);
    return {};
}

void scroll_capture_loop(std::shared_ptr<framework::App> app, std::shared_ptr<ScrollCaptureState> state,
                         std::shared_ptr<CancelSignal> cancel, ScrollCaptureRegion region) {
    auto& clock = *app->platform().clock;
    auto& screens = *app->platform().screens;
    std::uint64_t previous_hash = 0;
    int identical = 0;
    int stale_first_frames = 0;
    while (true) {
        if (cancel->wait(clock, kScrollGrabInterval)) return;
        base::Result<CapturedFrame> frame;
        try {
            frame = grab_screen_region(screens, region);
        } catch (const std::exception& e) {
            framework::log::error(kLog, fmt::format("[ScrollCapture] spawn_blocking failed: {}", e.what()));
            return;
        }
        if (!frame) {
            framework::log::error(kLog, fmt::format("[ScrollCapture] capture failed: {}", frame.error()));
            continue;
        }
        auto hash = frame_hash(frame->data);
        std::optional<AppendOutcome> outcome;
        nlohmann::ordered_json progress;
        try {
            if (hash == previous_hash) {
                if (++identical > kScrollStillGrabLimit) {
                    auto_stop(*app, *state);
                    return;
                }
                auto s = state->session.lock();
                if (!s->is_capturing) return;
                outcome = process_unchanged_frame(s->stitcher, *frame, hash);
                if (outcome) publish(*state, *s, outcome->appended);
            } else {
                identical = 0;
                previous_hash = hash;
                auto s = state->session.lock();
                if (!s->is_capturing) return;
                // The first grab may come before the window under the region has drawn itself
                // again after the selection overlay went (a loaded machine, a slow program): when
                // the next grab has nothing in common with it, and nothing was joined yet, the
                // session starts over from that grab. A few times at most, so that a scroll
                // faster than the grabs right from the start is still reported, not hidden.
                auto& st = s->stitcher;
                if (st.frame_count == 1 && st.anchor && stale_first_frames < kStaleFirstFrames &&
                    !find_overlap(*st.anchor, *frame, ScrollDirection::Unknown, 0, 0, nullptr)) {
                    ++stale_first_frames;
                    framework::log::info(kLog, "[ScrollCapture] the first grab has nothing in common with the next \u2014 "
                                    "starting from the next");
                    st = Stitcher{};
                }
                outcome = process_frame(s->stitcher, *frame);
                publish(*state, *s, outcome->appended);
            }
        } catch (const framework::PoisonedLock&) {
            return;
        }
        if (!outcome) continue;
        try {
            auto s = state->session.lock();
            progress = progress_json(progress_of(*s), clock.steady_now());
        } catch (const framework::PoisonedLock&) {
        }
        if (!progress.is_null()) app->events().emit(kScrollProgressEvent, progress);
        if (outcome->gap) app->events().emit(kScrollTooFastEvent);
        if (outcome->canvas_full) {
            auto_stop(*app, *state);
            return;
        }
    }
}

base::Result<void> finish_scroll_capture(framework::App& app, ScrollCaptureState& state) {
    std::optional<std::vector<std::uint8_t>> canvas;
    std::uint32_t width = 0, height = 0, frames = 0;
    try {
        auto s = state.session.lock();
        stop_capturing(*s);
        canvas = std::move(s->stitcher.canvas);
        s->stitcher.canvas.reset();
        width = s->stitcher.canvas_width;
        height = s->stitcher.canvas_height;
        frames = s->stitcher.frame_count;
        publish(state, *s, false);
    } catch (const framework::PoisonedLock& e) {
        return base::failure(e.what());
    }
    if (!canvas || width == 0 || height == 0) {
        close_window(app, kScrollControlsLabel);
        hide_frame(app, state);
        return base::failure("No captured frames");
    }
    framework::log::info(kLog, fmt::format("[ScrollCapture] final image: {}x{}, {} frames", width, height, frames));
    auto png = base::encode_rgba_png_parallel(width, height, *canvas, true);
    canvas.reset();
    close_window(app, kScrollControlsLabel);
    hide_frame(app, state);
    if (!png) return base::failure("Failed to encode PNG");
    auto data = app.state().try_get<ScreenshotData>();
    if (!data) return base::failure("screenshot data not managed");
    auto saved = save_screenshot_tempfile(*app.platform().env, *data, *png, std::nullopt);
    if (!saved) return base::failure(saved.error());
    if (state.hooks.open_editor) {
        if (auto step = state.hooks.open_editor(app); !step) return step;
    }
    if (auto tracker = app.state().try_get<diagnostics::Tracker>()) {
        diagnostics::track(*tracker, "scroll_capture_stopped", nullptr);
    }
    return {};
}

base::Result<void> cancel_scroll_capture(framework::App& app, ScrollCaptureState& state) {
    try {
        auto s = state.session.lock();
        stop_capturing(*s);
        s->stitcher.canvas.reset();
        s->stitcher.prev_frame.reset();
        publish(state, *s, false);
    } catch (const framework::PoisonedLock& e) {
        return base::failure(e.what());
    }
    close_window(app, kScrollControlsLabel);
    hide_frame(app, state);
    return {};
}

bool scroll_capture_active(ScrollCaptureState& state) {
    try {
        return state.session.lock()->is_capturing;
    } catch (const framework::PoisonedLock&) {
        return false;
    }
}

nlohmann::ordered_json scroll_capture_status(ScrollCaptureState& state, const platform::Clock& clock) {
    ScrollCaptureProgress p = state.published.lock()->progress;
    return progress_json(p, clock.steady_now());
}

base::Result<std::string> scroll_capture_preview(ScrollCaptureState& state) {
    std::optional<base::RgbaImage> preview;
    {
        auto p = state.published.lock();
        if (!p->has_canvas) return base::failure("No stitched image yet");
        if (!p->preview || p->preview->width == 0 || p->preview->height == 0) return base::failure("Empty image");
        preview = p->preview;
    }
    auto png = base::encode_rgba_png(preview->width, preview->height, preview->pixels);
    if (!png) return base::failure("Failed to encode preview PNG");
    return base::base64_encode(*png);
}

}  // namespace nimbrel::capture
