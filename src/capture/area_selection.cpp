#include "capture/area_selection.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <future>
#include <memory>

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

constexpr const char* kTarget = "nimbrel_lib::screenshot";
constexpr const char* kShellTarget = "nimbrel_lib";
constexpr std::chrono::milliseconds kShowDelay{40};

void session_failed(const std::string& error) {
    log::error(kShellTarget, fmt::format("[Screenshot] area selection failed: {}", error));
}

std::shared_ptr<framework::Window> overlay_window(framework::App& app, std::string& error) {
    if (auto w = app.windows().get(kOverlayLabel)) return w;
    auto spec = declared_overlay_window_spec(kOverlayLabel, "/screenshot-overlay.html");
    spec.transparent = true;
    return build_capture_window(app, spec, error);
}

}  // namespace

std::atomic<std::uint64_t>& screenshot_generation() {
    static std::atomic<std::uint64_t> generation{0};
    return generation;
}

void start_area_selection(framework::App& app) {
    log::info(kTarget, "[Screenshot] start_area_selection entered");
    auto& platform = app.platform();
    CursorScreen screen = get_cursor_screen(*platform.screens);
    log::info(kTarget, fmt::format("[Screenshot] cursor screen detected: logical {}x{} at ({}, {})", screen.width,
                                   screen.height, screen.x, screen.y));
    if (auto selection = app.state().try_get<ScreenshotSelection>()) {
        try {
            *selection->cursor_screen.lock() = screen;
        } catch (const framework::PoisonedLock&) {
            // The session runs without recording its monitor.
        }
    }
    const std::uint64_t generation = screenshot_generation().fetch_add(1) + 1;

    auto grab = capture_full_screen(*platform.screens, screen);
    if (!grab.png) {
        log::error(kTarget, fmt::format("[Screenshot] capture_full_screen failed: {}", grab.error));
        session_failed(grab.error);
        return;
    }
    auto data = app.state().try_get<ScreenshotData>();
    if (!data) {
        session_failed("screenshot state is not managed");
        return;
    }
    auto saved = save_screenshot_tempfile(*platform.env, *data, *grab.png, std::nullopt);
    if (!saved.path) {
        session_failed(saved.error);
        return;
    }
    log::info(kTarget, fmt::format("[Screenshot] capture_full_screen OK ({} bytes png, saved to {})", grab.png->size(),
                                   saved.path->string()));
    grab.png.reset();

    // The window scan runs beside the show and the pause.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto scan = std::make_shared<std::promise<std::vector<WindowRect>>>();
    auto scanned = scan->get_future();
    app.spawn_blocking([desktop = platform.desktop_windows, screen, scan, cancelled] {
        try {
            if (cancelled->load()) throw std::runtime_error("cancelled");
            scan->set_value(enumerate_capture_windows(*desktop, screen));
        } catch (...) {
            scan->set_exception(std::current_exception());
        }
    });

    std::string build_error;
    auto window = overlay_window(app, build_error);
    if (!window) {
        log::error(kTarget, fmt::format("[Screenshot] overlay build failed: {}", build_error));
        cancelled->store(true);
        session_failed(build_error);
        return;
    }
    // The overlay is kept between sessions: out of full screen first, so the move and resize
    // take before it covers the monitor again.
    window->set_fullscreen(false);
    cover_monitor(app, *window, screen);

    platform.clock->sleep_for(kShowDelay);
    if (screenshot_generation().load() == generation) app.events().emit_to(kOverlayLabel, "screenshot-overlay-show");

    std::vector<WindowRect> windows;
    try {
        windows = scanned.get();
    } catch (...) {
        return;
    }
    if (screenshot_generation().load() == generation) {
        log::info(kTarget, fmt::format("[Screenshot] {} pickable windows delivered", windows.size()));
        app.events().emit_to(kOverlayLabel, "screenshot-overlay-windows", to_json(windows));
    }
}

void clear_screenshot_overlay(framework::App& app) {
    if (auto data = app.state().try_get<ScreenshotData>()) {
        // Under the record's lock: a confirm takes its snapshot of the counter under it too.
        auto record = data->record.lock_even_if_poisoned();
        screenshot_generation().fetch_add(1);
    } else {
        screenshot_generation().fetch_add(1);
    }
    if (auto window = app.windows().get(kOverlayLabel)) {
        window->set_fullscreen(false);
        window->hide();
        app.events().emit_to(kOverlayLabel, "screenshot-overlay-clear");
    }
}

std::optional<CursorScreen> read_selection_screen(framework::App& app) {
    auto selection = app.state().try_get<ScreenshotSelection>();
    if (!selection) return std::nullopt;
    try {
        return *selection->cursor_screen.lock();
    } catch (const framework::PoisonedLock&) {
        return std::nullopt;
    }
}

void on_screenshot_hotkey(framework::App& app) {
    log::info(kShellTarget, "[Screenshot] Hotkey pressed!");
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
            show_capture_frame(*a, get_cursor_screen(*a->platform().screens), p.value("color", std::string()), region);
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

}  // namespace nimbrel::capture
