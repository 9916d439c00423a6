#include "support/frame_watch.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace nimbrel::bench {
namespace {

// Every fourth pixel of every fourth row: enough to see a white, grey or half-painted frame.
constexpr int kStep = 4;
// Canvas and toolkit blending round differently by a unit or two.
constexpr int kTolerance = 3;
// A frame is of a kind when this share of the telling samples matches it.
constexpr double kMatchShare = 0.99;
// Two grabs are the same picture when at most this share of samples differs.
constexpr double kSameShare = 0.999;

int channel_of(std::uint32_t px, int shift) { return static_cast<int>((px >> shift) & 0xffu); }

bool close_to(std::uint32_t px, int r, int g, int b) {
    return std::abs(channel_of(px, 16) - r) <= kTolerance && std::abs(channel_of(px, 8) - g) <= kTolerance &&
           std::abs(channel_of(px, 0) - b) <= kTolerance;
}

bool same_pixel(std::uint32_t a, std::uint32_t b) {
    return close_to(a, channel_of(b, 16), channel_of(b, 8), channel_of(b, 0));
}

bool dimmed_pixel(std::uint32_t px, std::uint32_t original) {
    return close_to(px, dim_channel(static_cast<std::uint8_t>(channel_of(original, 16))),
                    dim_channel(static_cast<std::uint8_t>(channel_of(original, 8))),
                    dim_channel(static_cast<std::uint8_t>(channel_of(original, 0))));
}

}  // namespace

const char* frame_kind_name(FrameKind kind) {
    switch (kind) {
        case FrameKind::Original: return "original";
        case FrameKind::Dimmed: return "dimmed";
        case FrameKind::Other: return "other";
    }
    return "other";
}

std::uint8_t dim_channel(std::uint8_t value) { return static_cast<std::uint8_t>((value * 166 + 127) / 255); }

bool FrameReport::one_change_to_dimmed() const {
    bool changed = false;
    for (const auto& f : frames) {
        if (f.kind == FrameKind::Other) return false;
        if (f.kind == FrameKind::Dimmed) changed = true;
        if (changed && f.kind == FrameKind::Original) return false;
    }
    return changed;
}

std::string FrameReport::summary() const {
    // Runs of one kind: "original x12 (0-41 ms), dimmed x30 (45-512 ms)".
    std::string out;
    std::size_t i = 0;
    while (i < frames.size()) {
        std::size_t j = i;
        while (j + 1 < frames.size() && frames[j + 1].kind == frames[i].kind) ++j;
        char line[160];
        std::snprintf(line, sizeof line, "%s%s x%zu (%.0f-%.0f ms, match %.3f)", out.empty() ? "" : ", ",
                      frame_kind_name(frames[i].kind), j - i + 1, frames[i].ms, frames[j].ms, frames[i].matched);
        out += line;
        i = j + 1;
    }
    return out.empty() ? "no frames" : out;
}

struct FrameWatch::Shared {
    XShmSegmentInfo info{};
    XImage* image = nullptr;
};

FrameWatch::FrameWatch(int x, int y, int width, int height) : x_(x), y_(y), width_(width), height_(height) {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) {
        error_ = "cannot open the display";
        return;
    }
    if (XShmQueryExtension(display_)) {
        auto* s = new Shared();
        const int screen = DefaultScreen(display_);
        s->image = XShmCreateImage(display_, DefaultVisual(display_, screen),
                                   static_cast<unsigned>(DefaultDepth(display_, screen)), ZPixmap, nullptr, &s->info,
                                   static_cast<unsigned>(width_), static_cast<unsigned>(height_));
        if (s->image != nullptr) {
            s->info.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(s->image->bytes_per_line) * height_,
                                   IPC_CREAT | 0600);
            s->info.shmaddr = s->info.shmid >= 0 ? static_cast<char*>(shmat(s->info.shmid, nullptr, 0)) : nullptr;
            s->image->data = s->info.shmaddr;
            s->info.readOnly = False;
            if (s->info.shmaddr != nullptr && s->info.shmaddr != reinterpret_cast<char*>(-1) &&
                XShmAttach(display_, &s->info)) {
                XSync(display_, False);
                shmctl(s->info.shmid, IPC_RMID, nullptr);
                shared_ = s;
            }
        }
        if (shared_ == nullptr) {
            if (s->image != nullptr) {
                s->image->data = nullptr;
                XDestroyImage(s->image);
            }
            delete s;
        }
    }
    take_baseline();
}

FrameWatch::~FrameWatch() {
    if (shared_ != nullptr) {
        XShmDetach(display_, &shared_->info);
        XSync(display_, False);
        shmdt(shared_->info.shmaddr);
        shared_->image->data = nullptr;
        XDestroyImage(shared_->image);
        delete shared_;
    }
    if (display_ != nullptr) XCloseDisplay(display_);
}

bool FrameWatch::grab(std::vector<std::uint32_t>& out) {
    XImage* image = nullptr;
    if (shared_ != nullptr) {
        if (!XShmGetImage(display_, DefaultRootWindow(display_), shared_->image, x_, y_, AllPlanes)) return false;
        image = shared_->image;
    } else {
        image = XGetImage(display_, DefaultRootWindow(display_), x_, y_, static_cast<unsigned>(width_),
                          static_cast<unsigned>(height_), AllPlanes, ZPixmap);
        if (image == nullptr) return false;
    }
    out.clear();
    out.reserve(static_cast<std::size_t>(width_ / kStep + 1) * (height_ / kStep + 1));
    for (int y = 0; y < height_; y += kStep) {
        for (int x = 0; x < width_; x += kStep) out.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xffffffu);
    }
    if (shared_ == nullptr) XDestroyImage(image);
    return true;
}

bool FrameWatch::take_baseline() {
    if (display_ == nullptr) return false;
    if (!grab(baseline_)) {
        error_ = "cannot grab the screen";
        baseline_.clear();
        return false;
    }
    telling_.clear();
    for (std::size_t i = 0; i < baseline_.size(); ++i) {
        if (!dimmed_pixel(baseline_[i], baseline_[i])) telling_.push_back(i);
    }
    if (telling_.size() < baseline_.size() / 20) {
        error_ = "the screen is too dark to tell a dimmed picture from the original";
        baseline_.clear();
        return false;
    }
    return true;
}

FrameRecord FrameWatch::judge(const std::vector<std::uint32_t>& frame) const {
    std::size_t original = 0;
    std::size_t dimmed = 0;
    for (std::size_t i : telling_) {
        if (same_pixel(frame[i], baseline_[i])) ++original;
        else if (dimmed_pixel(frame[i], baseline_[i])) ++dimmed;
    }
    // Dark pixels look alike in both: every sample must still be one of the two for a frame to
    // count, so that a flat grey frame is never taken for the dimmed picture.
    std::size_t neither = 0;
    for (std::size_t i = 0; i < frame.size(); ++i) {
        if (!same_pixel(frame[i], baseline_[i]) && !dimmed_pixel(frame[i], baseline_[i])) ++neither;
    }
    const double n = static_cast<double>(telling_.size());
    const double clean = 1.0 - static_cast<double>(neither) / static_cast<double>(frame.size());
    FrameRecord r;
    if (original / n >= kMatchShare && clean >= kMatchShare) {
        r.kind = FrameKind::Original;
        r.matched = original / n;
    } else if (dimmed / n >= kMatchShare && clean >= kMatchShare) {
        r.kind = FrameKind::Dimmed;
        r.matched = dimmed / n;
    } else {
        r.kind = FrameKind::Other;
        r.matched = std::max(original, dimmed) / n;
    }
    return r;
}

FrameReport FrameWatch::watch(std::chrono::steady_clock::time_point start, std::chrono::milliseconds settle,
                              std::chrono::milliseconds limit, bool dimmed) {
    using Clock = std::chrono::steady_clock;
    FrameReport report;
    std::vector<std::uint32_t> frame;
    std::vector<std::uint32_t> previous;
    double run_start = -1;
    const auto since = [&](Clock::time_point t) { return std::chrono::duration<double, std::milli>(t - start).count(); };
    while (Clock::now() - start < limit) {
        if (!grab(frame)) {
            error_ = "a grab failed";
            break;
        }
        const double ms = since(Clock::now());
        auto record = judge(frame);
        record.ms = ms;
        report.frames.push_back(record);
        if (record.kind != FrameKind::Original && report.first_change_ms < 0) report.first_change_ms = ms;
        if (record.kind == FrameKind::Dimmed && report.first_dimmed_ms < 0) report.first_dimmed_ms = ms;
        std::size_t differing = 0;
        if (previous.size() == frame.size()) {
            for (std::size_t i = 0; i < frame.size(); ++i) differing += same_pixel(frame[i], previous[i]) ? 0 : 1;
        }
        const bool same = previous.size() == frame.size() &&
                          static_cast<double>(differing) <= (1.0 - kSameShare) * static_cast<double>(frame.size());
        if (!same) run_start = ms;
        previous.swap(frame);
        const bool final_kind = dimmed ? record.kind == FrameKind::Dimmed : record.kind != FrameKind::Original;
        if (report.first_change_ms >= 0 && final_kind && run_start >= 0 &&
            ms - run_start >= static_cast<double>(settle.count())) {
            report.settled = true;
            report.stable_ms = run_start;
            break;
        }
    }
    return report;
}

}  // namespace nimbrel::bench
