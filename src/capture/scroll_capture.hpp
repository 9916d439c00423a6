#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "framework/cursor_screen.hpp"
#include "capture/frame_stitching.hpp"
#include "base/png_codec.hpp"
#include "framework/poisonable.hpp"
#include "platform/clock.hpp"
#include "platform/screens.hpp"

namespace nimbrel::framework {
class App;
}
namespace nimbrel::diagnostics {
struct Tracker;
}

namespace nimbrel::capture {

inline constexpr const char* kScrollOverlayLabel = "scroll-capture-overlay";
inline constexpr const char* kScrollControlsLabel = "scroll-capture-controls";
inline constexpr const char* kScrollProgressEvent = "scroll-capture-progress";
inline constexpr const char* kScrollTooFastEvent = "scroll-too-fast";
inline constexpr const char* kScrollAutoStopEvent = "scroll-capture-auto-stop";
// Grabs come this often (plus the time a frame takes to handle).
inline constexpr std::chrono::milliseconds kScrollGrabInterval{250};
// The 25th unchanged grab in a row ends a session nobody scrolls.
inline constexpr int kScrollStillGrabLimit = 24;
// Controls panel size and its gap below the monitor's top edge, logical pixels.
inline constexpr double kControlsWidth = 300;
inline constexpr double kControlsHeight = 140;
inline constexpr double kControlsMargin = 60;

// The rectangle grabbed during a session, physical pixels of the virtual screen.
struct ScrollCaptureRegion {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const ScrollCaptureRegion&) const = default;
};

// The cancel signal of one capture task: one bool that begin, stop and cancel set before they let
// the sender go. The task also ends when the sender is gone.
class CancelSignal {
public:
    void send() {
        std::lock_guard g(mutex_);
        cancelled_ = true;
        cv_.notify_all();
    }
    void drop_sender() {
        std::lock_guard g(mutex_);
        sender_gone_ = true;
        cv_.notify_all();
    }
    bool ended() const {
        std::lock_guard g(mutex_);
        return cancelled_ || sender_gone_;
    }
    // Waits up to `duration` on the clock, in short slices so a virtual clock moves too; true when
    // the task is to end.
    bool wait(const platform::Clock& clock, std::chrono::milliseconds duration) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    bool cancelled_ = false;
    bool sender_gone_ = false;
};

// The progress of the session as the status command answers it.
struct ScrollCaptureProgress {
    bool is_capturing = false;
    std::uint32_t frame_count = 0;
    std::uint32_t total_height = 0;
    std::uint32_t width = 0;
    std::optional<std::chrono::steady_clock::time_point> started_at;
    ScrollDirection direction = ScrollDirection::Unknown;
};
// {"is_capturing", "frame_count", "total_height", "width", "elapsed_secs", "scroll_direction"}
nlohmann::ordered_json progress_json(const ScrollCaptureProgress& p, std::chrono::steady_clock::time_point now);

// What the screenshot overlay and the editor lend a session: the coloured frame around the
// captured rectangle and the editor that opens the result (set-up sets the real ones; tests watch
// them). Unset pieces are skipped.
struct ScrollCaptureHooks {
    std::function<void(framework::App&, const framework::CursorScreen&, const std::string& colour, const platform::ScreenRect&)>
        show_frame;
    std::function<void(framework::App&)> hide_frame;
    // Fails with the error text when the editor cannot open the picture just saved.
    std::function<base::Result<void>(framework::App&)> open_editor;
};

// The session under its lock. The capture task holds it for the whole processing of a frame.
struct ScrollCaptureSession {
    bool is_capturing = false;
    std::optional<framework::CursorScreen> selection_screen;
    std::shared_ptr<CancelSignal> cancel_tx;
    std::optional<std::chrono::steady_clock::time_point> started_at;
    Stitcher stitcher;
};

// What the page's polls read: the progress and the thumbnail the task last published. Kept apart
// from the session so a poll never waits while a frame (or a re-localisation) is processed.
struct ScrollCapturePublished {
    ScrollCaptureProgress progress;
    bool has_canvas = false;
    std::optional<base::RgbaImage> preview;
};

// Managed state, one per process.
struct ScrollCaptureState {
    framework::Poisonable<ScrollCaptureSession> session;
    framework::Poisonable<ScrollCapturePublished> published;
    ScrollCaptureHooks hooks;
};

// At most 200 pixels wide, never enlarged, nearest-neighbour; pixels outside the canvas's bytes
// are opaque black.
base::RgbaImage render_scroll_preview(std::span<const std::uint8_t> canvas, std::uint32_t width, std::uint32_t height);

// Grabs the region (alpha forced opaque); the grab's error text on failure.
base::Result<CapturedFrame> grab_screen_region(platform::Screens& screens, const ScrollCaptureRegion& region);

// Where the controls panel goes (physical position and size): centred 60 logical pixels below
// the monitor's top edge, unless that covers the captured rectangle (relative to the monitor);
// then below or above it, beside it, or at the monitor's bottom edge. X11 cannot keep a window
// out of a grab, so the panel must stay off the rectangle or it would be stitched in. A rectangle
// that leaves no room keeps the usual spot, where the panel is a still band kept once.
platform::ScreenRect place_scroll_controls(const framework::CursorScreen& screen, const platform::ScreenRect& selection);
// The same for any panel of width x height logical pixels, `margin` below the monitor's top edge;
// the recording controls use it too, as a grab cannot leave a window out on X11 either.
platform::ScreenRect place_controls_off_region(const framework::CursorScreen& screen, const platform::ScreenRect& selection,
                                               double width, double height, double margin);

// Freezes the monitor under the cursor into the screenshot file and lays the selection overlay
// over it, with the focus (the key press's time lets the window manager hand it over). The error
// text when the grab, the file or the window fails. Blocking; runs on the hotkey's thread.
base::Result<void> start_scroll_selection(framework::App& app);

// The hotkey: ends a running capture (the result opens in the editor), else starts a new
// selection (closing an open one). Blocking.
void toggle_scroll_capture_from_hotkey(framework::App& app);
// The hotkey's action on the main thread: logs the press and runs the toggle on "scrollcap-hk".
void on_scroll_capture_hotkey(framework::App& app);

// The session's operations; error texts as the page sees them.
base::Result<void> begin_scroll_capture_session(framework::App& app, ScrollCaptureState& state,
                                                diagnostics::Tracker* tracker, std::uint32_t x,
                                                std::uint32_t y, std::uint32_t width, std::uint32_t height);
base::Result<void> finish_scroll_capture(framework::App& app, ScrollCaptureState& state);
base::Result<void> cancel_scroll_capture(framework::App& app, ScrollCaptureState& state);
bool scroll_capture_active(ScrollCaptureState& state);
// The capture task: runs until cancelled or an automatic stop. Blocking.
void scroll_capture_loop(std::shared_ptr<framework::App> app, std::shared_ptr<ScrollCaptureState> state,
                         std::shared_ptr<CancelSignal> cancel, ScrollCaptureRegion region);

// The answers of the status and preview commands.
nlohmann::ordered_json scroll_capture_status(ScrollCaptureState& state, const platform::Clock& clock);
// Standard Base64 of a PNG, or the error text.
base::Result<std::string> scroll_capture_preview(ScrollCaptureState& state);

}  // namespace nimbrel::capture
