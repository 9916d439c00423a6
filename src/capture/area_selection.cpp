#include "capture/area_selection.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <future>
#include <memory>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "capture/capture_frame.hpp"
#include "capture/overlay_windows.hpp"
#include "capture/screen_grab.hpp"
#include "capture/screenshot_data.hpp"
#include "capture/window_picker.hpp"
#include "config/declared_windows.hpp"
#include "framework/app.hpp"
#include "framework/command_context.hpp"
#include "framework/log.hpp"
#include "framework/named_thread.hpp"

namespace nimbrel::capture {
namespace {

constexpr const char* kAreaSelectionTarget = "nimbrel_lib::screenshot";
constexpr const char* kShellTarget = "nimbrel_lib";
constexpr std::chrono::milliseconds kShowDelay{40};
// The overlay page's dim layer, rgba(0, 0, 0, 0.35): the picture the window shows until its page
// has painted is the frozen monitor under the same veil.
constexpr double kOverlayVeil = 0.35;
// A page that never says it has painted (it failed to load) is shown after this long anyway.
constexpr std::chrono::milliseconds kStandInLimit{3000};

void session_failed(const std::string& error) {
    framework::log::error(kShellTarget, fmt::format("[Screenshot] area selection failed: {}", error));
}

base::Result<std::shared_ptr<framework::Window>> overlay_window(framework::App& app) {
    if (auto w = app.windows().get(kOverlayLabel)) return w;
    auto spec = declared_overlay_window_spec(kOverlayLabel, "/screenshot-overlay.html");
    spec.transparent = true;
    return build_capture_window(app, spec);
}

// One session: the counter it was started with, and whether no newer session or dismissal has
// moved it since.
struct AreaSession {
    std::shared_ptr<ScreenshotSessions> sessions;
    std::uint64_t generation = 0;
    bool current() const { return sessions->generation.load() == generation; }
};

// The monitor under the cursor, recorded for the mode switches.
framework::CursorScreen record_session_screen(framework::App& app) {
    framework::CursorScreen screen = framework::get_cursor_screen(*app.platform().screens);
    framework::log::info(kAreaSelectionTarget, fmt::format("[Screenshot] cursor screen detected: logical {}x{} at ({}, {})", screen.width,
                                   screen.height, screen.x, screen.y));
    if (auto selection = app.state().try_get<ScreenshotSelection>()) {
        try {
            *selection->cursor_screen.lock() = screen;
        } catch (const framework::PoisonedLock&) {
            // The session runs without recording its monitor.
        }
    }
    return screen;
}

// The overlay window, built on first use. It is kept between sessions: out of full screen first,
// so the move and resize take before it covers the monitor again.
std::shared_ptr<framework::Window> ready_overlay(framework::App& app) {
    auto built = overlay_window(app);
    if (!built) {
        framework::log::error(kAreaSelectionTarget, fmt::format("[Screenshot] overlay build failed: {}", built.error()));
        session_failed(built.error());
        return nullptr;
    }
    auto window = std::move(*built);
    window->set_fullscreen(false);
    return window;
}

// The monitor's pixels, and when the overlay came to cover the monitor.
struct CoveredGrab {
    platform::ScreenPixels pixels;
    std::chrono::steady_clock::time_point shown_at;
};

// The frozen monitor, dimmed as the page dims it, is what the overlay shows from its first frame:
// the window takes it from the screen itself before it shows, the grab reads the same screen for
// the page's file, and the page takes over once it has painted that picture, so the overlay opens
// in one change. The window covers the monitor as soon as the grab has read the screen, while the
// grab's pixels are still being converted.
std::optional<CoveredGrab> grab_behind_stand_in(framework::App& app, framework::Window& window,
                                                const framework::CursorScreen& screen) {
    auto& platform = app.platform();
    const auto area = monitor_rect(*platform.screens, screen);
    if (area) window.show_stand_in({{area->x, area->y, area->width, area->height}, kOverlayVeil});
    auto shown_at = platform.clock->steady_now();
    auto grabbed = grab_monitor(*platform.screens, screen, [&](bool read) {
        if (!read) return;
        cover_monitor(app, window, screen);
        shown_at = platform.clock->steady_now();
    });
    // One grab per session: the shared memory kept for repeated grabs is not needed again.
    platform.screens->release_grab_memory();
    if (!grabbed) {
        window.drop_stand_in();
        framework::log::error(kAreaSelectionTarget, fmt::format("[Screenshot] capture_full_screen failed: {}", grabbed.error()));
        session_failed(grabbed.error());
        return std::nullopt;
    }
    return CoveredGrab{std::move(*grabbed), shown_at};
}

// A page that never says it has painted still gets its overlay shown, as long as its session is
// current.
void drop_stand_in_later(framework::App& app, const std::shared_ptr<framework::Window>& window,
                         const AreaSession& session) {
    app.platform().main_loop->post_delayed(kStandInLimit, [weak = std::weak_ptr<framework::Window>(window), session] {
        if (auto w = weak.lock(); w && session.current()) w->drop_stand_in();
    });
}

// The pickable windows, scanned on the blocking pool beside the file's writing and the pause.
struct WindowScan {
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    std::future<std::vector<WindowRect>> windows;
};

WindowScan start_window_scan(framework::App& app, const framework::CursorScreen& screen) {
    WindowScan scan;
    auto promise = std::make_shared<std::promise<std::vector<WindowRect>>>();
    scan.windows = promise->get_future();
    app.spawn_blocking([desktop = app.platform().desktop_windows, screen, promise, cancelled = scan.cancelled] {
        try {
            if (cancelled->load()) throw std::runtime_error("cancelled");
            promise->set_value(enumerate_capture_windows(*desktop, screen));
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    return scan;
}

// The grab as the screenshot file the page shows; the pixels are let go once encoded. A grab
// that cannot be saved ends the session: the scan is called off and the overlay dismissed.
bool save_grab(framework::App& app, ScreenshotData& data, platform::ScreenPixels pixels, const WindowScan& scan) {
    auto png = encode_grab_png(pixels.width, pixels.height, pixels.rgba);
    pixels = {};
    if (!png) {
        scan.cancelled->store(true);
        clear_screenshot_overlay(app);
        session_failed("Failed to encode PNG");
        return false;
    }
    auto saved = save_screenshot_tempfile(*app.platform().env, data, *png, std::nullopt);
    if (!saved) {
        scan.cancelled->store(true);
        clear_screenshot_overlay(app);
        session_failed(saved.error());
        return false;
    }
    framework::log::info(kAreaSelectionTarget, fmt::format("[Screenshot] capture_full_screen OK ({} bytes png, saved to {})", png->size(),
                                   saved->string()));
    return true;
}

// The page is told to show the session once the overlay has covered the monitor for the show
// delay; it answers capture_overlay_painted with the session once it shows this picture.
void show_after_delay(framework::App& app, const AreaSession& session, std::chrono::steady_clock::time_point shown_at) {
    auto& clock = *app.platform().clock;
    const auto since_shown = std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - shown_at);
    clock.sleep_for(since_shown < kShowDelay ? kShowDelay - since_shown : std::chrono::milliseconds(0));
    if (session.current()) {
        app.events().emit_to(kOverlayLabel, "screenshot-overlay-show", nlohmann::json{{"session", session.generation}});
    }
}

// The scanned windows go to the page while the session is current; a failed scan sends none.
void deliver_windows(framework::App& app, const AreaSession& session, WindowScan& scan) {
    std::vector<WindowRect> windows;
    try {
        windows = scan.windows.get();
    } catch (...) {
        return;
    }
    if (session.current()) {
        framework::log::info(kAreaSelectionTarget, fmt::format("[Screenshot] {} pickable windows delivered", windows.size()));
        app.events().emit_to(kOverlayLabel, "screenshot-overlay-windows", to_json(windows));
    }
}

}  // namespace

std::atomic<std::uint64_t>& screenshot_generation(framework::App& app) {
    return app.state().get_or_make<ScreenshotSessions>()->generation;
}

void start_area_selection(framework::App& app) {
    framework::log::info(kAreaSelectionTarget, "[Screenshot] start_area_selection entered");
    const framework::CursorScreen screen = record_session_screen(app);
    auto sessions = app.state().get_or_make<ScreenshotSessions>();
    const AreaSession session{sessions, sessions->generation.fetch_add(1) + 1};
    auto data = app.state().try_get<ScreenshotData>();
    if (!data) {
        session_failed("screenshot state is not managed");
        return;
    }
    auto window = ready_overlay(app);
    if (!window) return;
    auto grabbed = grab_behind_stand_in(app, *window, screen);
    if (!grabbed) return;
    drop_stand_in_later(app, window, session);
    auto scan = start_window_scan(app, screen);
    if (!save_grab(app, *data, std::move(grabbed->pixels), scan)) return;
    show_after_delay(app, session, grabbed->shown_at);
    deliver_windows(app, session, scan);
}

void clear_screenshot_overlay(framework::App& app) {
    if (auto data = app.state().try_get<ScreenshotData>()) {
        // Under the record's lock: a confirm takes its snapshot of the counter under it too.
        auto record = data->record.lock_even_if_poisoned();
        screenshot_generation(app).fetch_add(1);
    } else {
        screenshot_generation(app).fetch_add(1);
    }
    if (auto window = app.windows().get(kOverlayLabel)) {
        window->set_fullscreen(false);
        window->hide();
        app.events().emit_to(kOverlayLabel, "screenshot-overlay-clear");
    }
    give_back_capture_memory(app);
}

void capture_overlay_painted(framework::App& app, const std::string& label, std::uint64_t session) {
    if (label != kOverlayLabel || session != screenshot_generation(app).load()) return;
    if (auto window = app.windows().get(kOverlayLabel)) window->drop_stand_in();
}

void give_back_capture_memory(framework::App& app) {
    if (auto webview = app.platform().webview) webview->release_memory();
}

std::optional<framework::CursorScreen> read_selection_screen(framework::App& app) {
    auto selection = app.state().try_get<ScreenshotSelection>();
    if (!selection) return std::nullopt;
    try {
        return *selection->cursor_screen.lock();
    } catch (const framework::PoisonedLock&) {
        return std::nullopt;
    }
}

void on_screenshot_hotkey(framework::App& app) {
    framework::log::info(kShellTarget, "[Screenshot] Hotkey pressed!");
    framework::spawn_named_thread("screenshot-hk", [weak = app.weak_from_this()] {
        if (auto a = weak.lock()) start_area_selection(*a);
    });
}

void setup_screen_tools(framework::App& app) {
    app.state().manage<ScreenshotSelection>(std::make_shared<ScreenshotSelection>());
    prepare_capture_windows(app);
#if defined(NIMBREL_TEST_BUILD)
    // The end-to-end tests show and hide the capture frame through the control socket's events;
    // its own users (recording, scroll capture) are not part of the program yet.
    app.events().listen("nimbrel-test:capture-frame-show", [weak = app.weak_from_this()](const nlohmann::json& p) {
        framework::spawn_named_thread("test-frame", [weak, p] {
            auto a = weak.lock();
            if (!a) return;
            CaptureRegion region{p.value("x", 0u), p.value("y", 0u), p.value("w", 0u), p.value("h", 0u)};
            show_capture_frame(*a, framework::get_cursor_screen(*a->platform().screens), p.value("color", std::string()), region);
        });
    });
    app.events().listen("nimbrel-test:capture-frame-hide", [weak = app.weak_from_this()](const nlohmann::json&) {
        if (auto a = weak.lock()) hide_capture_frame(*a);
    });
#endif
}

nlohmann::json cmd_close_screenshot_overlay(framework::CommandContext& ctx) {
    clear_screenshot_overlay(ctx.app());
    return nullptr;
}

nlohmann::json cmd_capture_overlay_painted(framework::CommandContext& ctx) {
    capture_overlay_painted(ctx.app(), ctx.window_label(), ctx.arg<std::uint64_t>("session"));
    return nullptr;
}

}  // namespace nimbrel::capture
