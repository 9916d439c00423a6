#include "clipboard/clipboard_monitor.hpp"

#include <fmt/format.h>

#include <malloc.h>

#include <filesystem>

#include "base/sanitize.hpp"
#include "settings/ignored_apps.hpp"
#include "clipboard/clipboard_state.hpp"
#include "framework/log.hpp"
#include "framework/named_thread.hpp"

namespace nimbrel::clipboard {
namespace {

constexpr const char* kClipboardMonitorTarget = "nimbrel_lib";
// The longest the loop rests; an owner change wakes it at once.
constexpr std::chrono::milliseconds kPollInterval{500};
constexpr std::chrono::milliseconds kPausedStep{50};
// After a change of at least this many bytes the allocator is asked to return freed memory.
constexpr std::uint64_t kTrimAfterBytes = 8u << 20;

}  // namespace

ForegroundApp foreground_app(platform::DesktopWindows& windows) {
    ForegroundApp app;
    auto window = windows.foreground_window();
    if (window == 0) return app;
    if (auto pid = windows.window_process_id(window); pid != 0) {
        if (auto image = windows.process_image_path(pid)) {
            auto stem = std::filesystem::path(*image).stem().string();
            if (!stem.empty()) app.exe_stem = std::move(stem);
        }
    }
    app.window_class = windows.window_class(window);
    return app;
}

std::optional<std::string> source_app_name(const ForegroundApp& app) {
    if (app.exe_stem) return app.exe_stem;
    if (app.window_class && !app.window_class->name.empty()) return app.window_class->name;
    return std::nullopt;
}

std::optional<std::string> ignored_app_match(const std::vector<std::string>& ignored, const ForegroundApp& app) {
    std::vector<std::string> names;
    if (app.exe_stem) names.push_back(*app.exe_stem);
    if (app.window_class) {
        names.push_back(app.window_class->instance);
        names.push_back(app.window_class->name);
    }
    for (const auto& name : names) {
        if (settings::matches_ignored_app(ignored, name)) return name;
    }
    return std::nullopt;
}

ClipboardMonitor::ClipboardMonitor(CaptureContext ctx)
    : app_(ctx.app),
      ctx_(std::move(ctx)),
      platform_(ctx_.app->platform()),
      reader_{*platform_.clipboard_reader, *platform_.clock, platform_.env->get("HOME"), path_exists_on_disk} {
    // Held for the monitor's whole life: the loop may outlive the application by one turn.
    clipboard_state(*ctx_.app);
    clipboard_ = ctx_.app->state().try_get<ClipboardState>();
    ctx_.app.reset();
}

ClipboardMonitor::Next ClipboardMonitor::poll_once() {
    auto& reader = *platform_.clipboard_reader;
    if (clipboard_->copy_exchange_running()) return Next::Paused;
    const auto exchanges = clipboard_->copy_exchanges_begun();
    const MonitorState before = state_;
    auto content = read_clipboard_change(state_, reader_);
    if (clipboard_->copy_exchanges_begun() != exchanges) {
        // The read may have met the copy the program asked for. It is forgotten, not committed:
        // once the exchange is over, whatever the clipboard then holds is read afresh, so a copy
        // of the user's that this read had caught is not lost.
        state_ = before;
        reader.release_change();
        if (content) framework::log::info(kClipboardMonitorTarget, "[clipboard] dropping a change read while the program copied a selection");
        return Next::Paused;
    }
    // Every committed change consumes all the program's writes counted so far.
    std::int64_t own_writes = state_.committed_this_poll ? clipboard_->take_self_write_count() : 0;
    // Where the clipboard tells who wrote the change (X11: the owner window), a copy another
    // application made right after one of our writes is the user's and is kept; elsewhere the
    // count alone decides.
    const bool ours = own_writes > 0 && content && reader.written_by_this_program().value_or(true);
    if (state_.committed_this_poll) reader.release_change();
    // A large change leaves freed memory behind in the allocator's arenas: hand it back.
    const bool large = state_.bytes_read >= kTrimAfterBytes;
    if (large && !content) malloc_trim(0);
    if (!content) return Next::Wait;
    if (ours) {
        framework::log::info(kClipboardMonitorTarget, "[clipboard] dropping self-triggered change (paste/restore by app)");
        return Next::Continue;
    }

    auto front = foreground_app(*platform_.desktop_windows);
    // A copy of the list, taken under the settings lock (held by others only for short copies), so
    // the test is never skipped.
    auto ignored = ctx_.settings->lock()->ignored_apps;
    if (auto match = ignored_app_match(ignored, front)) {
        framework::log::info(kClipboardMonitorTarget, fmt::format("[clipboard] dropping change from ignored app: {}",
                                          base::sanitize_single_line(*match, 256)));
        return Next::Continue;
    }

    auto app = app_.lock();
    if (!app) return Next::Wait;
    auto source = source_app_name(front);
    CaptureTask task;
    task.kind = std::string(content_type_name(content->type()));
    task.description = kind_description(*content);
    // The reader has just hashed this content; a picture is not hashed a second time.
    task.clip = new_clip_record(std::move(*content), source, *state_.last_content_hash);
    task.content_hash = task.clip.content_hash;
    task.source_app = std::move(source);
    auto ctx = ctx_;
    ctx.app = app;
    if (large) malloc_trim(0);
    queue_.post(*app, [ctx, large, task = std::move(task)]() mutable {
        store_captured_clip(ctx, std::move(task));
        if (large) malloc_trim(0);
    });
    return Next::Wait;
}

void ClipboardMonitor::run() {
    while (!app_.expired()) {
        while (clipboard_->is_monitor_paused(*platform_.clock)) platform_.clock->sleep_for(kPausedStep);
        const auto next = poll_once();
        if (next == Next::Paused) {
            platform_.clock->sleep_for(kPausedStep);
        } else if (next == Next::Wait) {
            // The X server reports a new clipboard owner at once, so the loop need not wait the
            // whole interval; the interval still paces the retries of an unreadable change.
            platform_.clipboard_reader->wait_for_change(kPollInterval);
        }
    }
}

void start_clipboard_monitor(const std::shared_ptr<framework::App>& app,
                             std::function<void(framework::App&)> show_panel_after_capture) {
    CaptureContext ctx;
    ctx.app = app;
    ctx.settings = app->state().try_get<settings::SettingsState>();
    ctx.db = app->state().try_get<DbState>();
    ctx.tracker = app->state().try_get<diagnostics::Tracker>();
    ctx.show_panel_after_capture = std::move(show_panel_after_capture);
    framework::spawn_named_thread("clipboard-mon", [ctx = std::move(ctx)]() mutable {
        ClipboardMonitor monitor(std::move(ctx));
        monitor.run();
    });
}

}  // namespace nimbrel::clipboard
