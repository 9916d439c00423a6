#include "app/panel/preview_window.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>

#include "capture/recording/recording_stream.hpp"
#include "config/declared_windows.hpp"
#include "framework/engine_observer.hpp"
#include "app/panel/main_panel.hpp"
#include "framework/page_theme.hpp"
#include "framework/touchpad_gestures.hpp"
#include "clipboard/clip_store.hpp"
#include "clipboard/command_support.hpp"
#include "diagnostics/tracker.hpp"
#include "framework/log.hpp"
#include "framework/named_thread.hpp"
#include "framework/poisonable.hpp"

namespace nimbrel::app::panel {

// The summary of the clip last opened in the preview (keys in the summary's documented order); a
// snapshot taken at open time, replaced by every successful open and never cleared.
struct PreviewState {
    framework::Poisonable<std::optional<nlohmann::ordered_json>> clip;
    // The open preview window's number with the video streams (0 while none is open).
    std::atomic<std::uint64_t> stream_owner{0};
};

namespace {

using namespace std::chrono_literals;

constexpr const char* kLabel = "preview";
constexpr auto kUnpauseDelay = 300ms;
constexpr auto kPreviewBlurSettle = 150ms;
constexpr auto kFrameSettle = 150ms;
constexpr std::array<std::string_view, 2> kPreviewKeepers = {"main", "preview"};

// The summary the page renders: the nine keys of the clip list's cards, with the whole text (the
// cards' text is a bounded start, and the page saves what it shows back into the clip).
nlohmann::ordered_json preview_summary(const clipboard::ClipRecord& record) {
    auto s = clipboard::clip_summary_from_record(record);
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = s.id;
    j["content_type"] = std::string(clipboard::content_type_name(s.content_type));
    j["text_content"] = record.text_content ? nlohmann::ordered_json(*record.text_content) : nlohmann::ordered_json(nullptr);
    j["has_image"] = s.has_image;
    j["source_app"] = s.source_app ? nlohmann::ordered_json(*s.source_app) : nlohmann::ordered_json(nullptr);
    j["created_at"] = s.created_at;
    j["last_used_at"] = s.last_used_at;
    j["use_count"] = s.use_count;
    j["is_pinned"] = s.is_pinned;
    return j;
}

void spawn_preview_thread(framework::App& app, const std::string& name, std::function<void()> body) {
    if (auto threads = app.state().try_get<app::panel::PanelThreads>(); threads && threads->spawn) {
        threads->spawn(name, std::move(body));
        return;
    }
    framework::spawn_named_thread(name, std::move(body));
}

std::shared_ptr<PreviewState> preview_state(framework::CommandContext& ctx, std::string_view key) {
    return ctx.state<PreviewState>(key);
}

// The extensions the preview plays as videos (the page's list).
constexpr std::array<std::string_view, 6> kVideoExtensions = {".mp4", ".mov", ".webm", ".avi", ".mkv", ".m4v"};

std::string trimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

void setup_preview(framework::App& app) { app.state().manage<PreviewState>(std::make_shared<PreviewState>()); }

PreviewPlacement preview_placement(const framework::CursorScreen& s) {
    auto W = framework::round_saturated(kPreviewWidth * s.scale);
    auto H = framework::round_saturated(kPreviewHeight * s.scale);
    auto M = framework::round_saturated(app::panel::kPanelMargin * s.scale);
    auto P = framework::round_saturated(app::panel::kPanelHeight * s.scale);
    auto G = framework::round_saturated(kPreviewGap * s.scale);
    std::int64_t y = std::int64_t{s.work_y} + s.work_height - (std::int64_t{G} + H + (std::int64_t{M} + P));
    if (y < std::int64_t{s.work_y} + M) y = std::int64_t{s.work_y} + M;
    std::int64_t x = std::int64_t{s.work_x} + (std::int64_t{s.work_width} - W) / 2;
    auto i32 = [](std::int64_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                                   std::numeric_limits<std::int32_t>::max()));
    };
    return PreviewPlacement{i32(x), i32(y), static_cast<std::uint32_t>(std::max(W, 1)),
                            static_cast<std::uint32_t>(std::max(H, 1))};
}

void on_preview_window_event(framework::App& app, const framework::WindowEvent& event) {
    if (event.kind == framework::WindowEventKind::CloseRequested) {
        return_focus_to_panel(app);
        return;
    }
    if (event.kind != framework::WindowEventKind::FocusLost) return;
    spawn_preview_thread(app, "preview-blur", [handle = app.shared_from_this()] { preview_blur_check(*handle); });
}

void return_focus_to_panel(framework::App& app) {
    auto main = app.windows().get("main");
    if (!main || !main->is_visible().value_or(false)) return;
    (void)main->set_focus();
}

void preview_blur_check(framework::App& app) {
    app.platform().clock->sleep_for(kPreviewBlurSettle);
    if (app::panel::is_blur_paused(app)) return;
    if (app::panel::foreground_is_own_window(app, kPreviewKeepers)) return;
    app::panel::request_hide_main_panel(app);
}

namespace {

// The summary the page asks for once it loads; the panel stays open meanwhile.
void keep_preview_summary(framework::App& app, PreviewState& preview, const clipboard::ClipRecord& record) {
    try {
        auto summary = preview_summary(record);
        auto stored = preview.clip.lock();
        *stored = std::move(summary);
    } catch (const std::exception& e) {
        app::panel::set_blur_paused(app, false);
        throw framework::CommandError(e.what());
    }
}

// A first position on the panel's monitor; the placement afterwards moves it on the cursor's.
std::shared_ptr<framework::Window> build_preview_window(framework::App& app) {
    auto screen = framework::get_cursor_screen(app);
    double scale = screen.scale > 0 ? screen.scale : 1.0;
    config::StaticWindowSpec spec;
    spec.label = kLabel;
    spec.url = "/preview.html";
    spec.title = "Preview";
    spec.width = kPreviewWidth;
    spec.height = kPreviewHeight;
    spec.x = (screen.physical_width / scale - kPreviewWidth) * 0.5;
    spec.y = std::max(screen.physical_height / scale - app::panel::kPanelHeight - app::panel::kPanelMargin -
                          kPreviewHeight - kPreviewGap,
                      app::panel::kPanelMargin);
    spec.background_rgb = framework::page_background_rgb(app);
    try {
        return app.platform().webview->build_window(spec);
    } catch (const std::exception& e) {
        app::panel::set_blur_paused(app, false);
        throw framework::CommandError(e.what());
    }
}

void place_preview_window(framework::App& app, const std::shared_ptr<framework::Window>& window) {
    auto place = preview_placement(framework::get_cursor_screen(app));
    (void)window->set_outer_position({place.x, place.y});
    (void)window->set_inner_size({place.width, place.height});
    (void)window->set_focus();

    // The formula places the window's frame but sizes its content: once the window manager has
    // framed it, the frame's extra height goes above, so that the gap to the panel stays.
    std::weak_ptr<framework::Window> placed = window;
    app.platform().main_loop->post_delayed(kFrameSettle, [placed, place] {
        auto w = placed.lock();
        if (!w) return;
        auto outer = w->outer_size();
        auto inner = w->inner_size();
        if (!outer || !inner || outer->height <= inner->height) return;
        auto chrome = static_cast<std::int32_t>(outer->height - inner->height);
        (void)w->set_outer_position({place.x, place.y - chrome});
    });
}

// The video it streams (if any) stops being served with it.
void follow_preview_window_events(framework::App& app, const std::shared_ptr<PreviewState>& preview,
                                  framework::Window& window) {
    const std::uint64_t owner = capture::clip_preview_opened(app);
    preview->stream_owner = owner;
    std::weak_ptr<framework::App> weak = app.shared_from_this();
    std::weak_ptr<PreviewState> state = preview;
    window.on_window_event([weak, state, owner](const framework::WindowEvent& event) {
        auto a = weak.lock();
        if (!a) return;
        if (event.kind == framework::WindowEventKind::Destroyed) {
            // A newer window's number stays.
            if (auto p = state.lock()) {
                auto mine = owner;
                p->stream_owner.compare_exchange_strong(mine, 0);
            }
            capture::close_recording_stream(*a, owner);
        }
        on_preview_window_event(*a, event);
    });
}

}  // namespace

nlohmann::json cmd_open_preview_window(framework::CommandContext& ctx) {
    auto db = ctx.state<clipboard::DbState>("state");
    auto preview = preview_state(ctx, "previewState");
    auto tracker = ctx.state<diagnostics::Tracker>("tracker");
    auto id = ctx.arg<std::int64_t>("id");
    auto& app = ctx.app();

    auto main = app.windows().get("main");
    if (!main || !main->is_visible().value_or(false)) return nullptr;

    auto record = clipboard::or_reject([&] { return clipboard::get_clip_by_id(*db, id); });
    if (!record) throw framework::CommandError("Clip not found");
    std::string type_name(clipboard::content_type_name(record->content_type));

    app::panel::set_blur_paused(app, true);
    keep_preview_summary(app, *preview, *record);
    if (auto old = app.windows().get(kLabel)) {
        (void)old->close();
        app.platform().clock->sleep_for(framework::kReopenDelay);
    }
    auto window = build_preview_window(app);
    framework::attach_engine_observer(*window);
    framework::apply_engine_tweaks(*window);
    framework::install_touchpad_gestures(app, *window);
    place_preview_window(app, window);
    follow_preview_window_events(app, preview, *window);

    spawn_preview_thread(app, "preview-unpause", [handle = app.shared_from_this()] {
        handle->platform().clock->sleep_for(kUnpauseDelay);
        auto& flags = app::panel::panel_flags(*handle);
        flags.blur_paused = false;
        flags.last_dialog_close_ms = handle->platform().clock->now_millis();
    });

    diagnostics::track(*tracker, "preview_opened", {{"content_type", type_name}});
    return nullptr;
}

nlohmann::ordered_json cmd_get_preview_clip(framework::CommandContext& ctx) {
    auto preview = preview_state(ctx, "state");
    try {
        auto stored = preview->clip.lock();
        if (!*stored) throw framework::CommandError("No preview data");
        return **stored;
    } catch (const framework::PoisonedLock& e) {
        throw framework::CommandError(e.what());
    }
}

std::optional<std::string> previewed_video_path(const nlohmann::ordered_json& summary) {
    if (!summary.is_object() || summary.value("content_type", std::string()) != "file_path") return std::nullopt;
    const auto it = summary.find("text_content");
    if (it == summary.end() || !it->is_string()) return std::nullopt;
    auto path = trimmed(it->get<std::string>());
    if (path.empty() || path.find_first_of("\r\n") != std::string::npos) return std::nullopt;
    std::string lower = path;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto ext : kVideoExtensions) {
        if (lower.size() >= ext.size() && lower.compare(lower.size() - ext.size(), ext.size(), ext) == 0) return path;
    }
    return std::nullopt;
}

nlohmann::json cmd_get_preview_video_url(framework::CommandContext& ctx) {
    auto preview = preview_state(ctx, "state");
    std::optional<nlohmann::ordered_json> summary;
    try {
        summary = *preview->clip.lock();
    } catch (const framework::PoisonedLock& e) {
        throw framework::CommandError(e.what());
    }
    // The page names no file: only the previewed clip's own video is ever served.
    auto path = summary ? previewed_video_path(*summary) : std::nullopt;
    if (!path) throw framework::CommandError("The previewed clip is not a video file");
    std::error_code ec;
    const std::filesystem::path given(*path);
    if (!given.is_absolute()) throw framework::CommandError("not an absolute path: " + *path);
    auto real = std::filesystem::canonical(given, ec);
    if (ec || !std::filesystem::is_regular_file(real, ec)) throw framework::CommandError("no such video file: " + *path);
    // The server runs only while the preview window that stops it lives: none once it is gone,
    // and what was shared while it went is withdrawn again.
    const std::uint64_t owner = preview->stream_owner.load();
    if (owner == 0) return nullptr;
    auto url = capture::stream_clip_video(ctx.app(), real, owner);
    if (url && preview->stream_owner.load() != owner) {
        capture::close_recording_stream(ctx.app(), owner);
        return nullptr;
    }
    return url ? nlohmann::json(*url) : nlohmann::json(nullptr);
}

nlohmann::json cmd_close_preview_window(framework::CommandContext& ctx) {
    if (auto window = ctx.app().windows().get(kLabel)) {
        (void)window->close();
        return_focus_to_panel(ctx.app());
    }
    return nullptr;
}

nlohmann::json cmd_reveal_in_finder(framework::CommandContext& ctx) {
    auto path = ctx.arg<std::string>("path");
    auto& app = ctx.app();
    // Only an existing file or folder, by its real name: the file manager shows it, never opens it.
    std::error_code ec;
    std::filesystem::path given(path);
    if (path.empty() || !given.is_absolute()) throw framework::CommandError("not an absolute path: " + path);
    auto real = std::filesystem::canonical(given, ec);
    if (ec) throw framework::CommandError("no such file or folder: " + path);
    auto fm = app.platform().file_manager;
    if (!fm) throw framework::CommandError("no file manager");
    auto reply = ctx.defer();
    app.spawn_blocking([reply, fm, real] {
        if (auto shown = fm->show_item(real.string()); !shown) {
            reply.reject(shown.error());
        } else {
            reply.resolve(nullptr);
        }
    });
    return nullptr;
}

}  // namespace nimbrel::app::panel
