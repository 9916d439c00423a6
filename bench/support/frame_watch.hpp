#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// Declared here rather than through <X11/Xlib.h>, whose macros (None, Status, Bool) break the
// program's own headers included after this one.
using Display = struct _XDisplay;

namespace nimbrel::bench {

// What one grab of the screen showed, judged against the picture taken before the overlay was
// asked for: that picture as it was, that picture dimmed the way the capture overlays dim it
// (35 % black), or anything else (a white or grey frame, a half-painted one, another picture).
enum class FrameKind { Original, Dimmed, Other };

const char* frame_kind_name(FrameKind kind);

// The dimmed value of one 8-bit channel: 35 % black over it.
std::uint8_t dim_channel(std::uint8_t value);

struct FrameRecord {
    double ms = 0;  // since the watch's start mark
    FrameKind kind = FrameKind::Other;
    double matched = 0;  // share of the telling samples that matched the kind (Other: the best share)
};

struct FrameReport {
    std::vector<FrameRecord> frames;
    double first_change_ms = -1;  // the first frame that was not the original
    double first_dimmed_ms = -1;  // the first frame that showed the dimmed picture
    double stable_ms = -1;        // the first frame equal to the one the screen settled on
    bool settled = false;
    // Original frames until the first change, then dimmed frames only.
    bool one_change_to_dimmed() const;
    std::string summary() const;
};

// Grabs a rectangle of the root window as fast as the server answers (through shared memory when
// it can) and judges each grab. Its own connection to $DISPLAY.
class FrameWatch {
public:
    FrameWatch(int x, int y, int width, int height);
    ~FrameWatch();
    FrameWatch(const FrameWatch&) = delete;
    FrameWatch& operator=(const FrameWatch&) = delete;

    bool ok() const { return display_ != nullptr && !baseline_.empty(); }
    const std::string& error() const { return error_; }
    Display* display() const { return display_; }

    // Takes the picture the frames are judged against (the screen before the overlay).
    bool take_baseline();
    // Grabs until the screen has shown one picture other than the original (with `dimmed`, the
    // original dimmed) for `settle`, or until `limit`; times count from `start`.
    FrameReport watch(std::chrono::steady_clock::time_point start, std::chrono::milliseconds settle,
                      std::chrono::milliseconds limit, bool dimmed = false);

private:
    bool grab(std::vector<std::uint32_t>& out);
    FrameRecord judge(const std::vector<std::uint32_t>& frame) const;

    struct Shared;
    Display* display_ = nullptr;
    Shared* shared_ = nullptr;
    int x_, y_, width_, height_;
    std::vector<std::uint32_t> baseline_;
    // The sampled pixel indices whose dimmed value differs from the original one by more than
    // the tolerance: only they can tell the two apart.
    std::vector<std::size_t> telling_;
    std::string error_;
};

}  // namespace nimbrel::bench
