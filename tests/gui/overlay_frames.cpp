// Watches the screen while an overlay opens: takes the picture of a rectangle of the root window,
// then presses a key combination through XTest (or starts a command) and grabs the rectangle as
// fast as the X server answers until the screen settles on a picture other than the original.
// Prints one JSON object: each frame's time since the press and what it showed (the original,
// the original dimmed, or something else), and the times of the first change, of the first
// dimmed frame and of the settled picture.
//
//   nimbrel_overlay_frames [--rect X,Y,W,H] [--settle MS] [--limit MS] [--dimmed] --press Shift_L+Control_L+a
//   nimbrel_overlay_frames ... --run flameshot gui
// With --dimmed only the dimmed picture counts as the one the screen settles on.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/frame_watch.hpp"

extern char** environ;

namespace {

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, sep);) out.push_back(part);
    return out;
}

bool press(Display* d, const std::string& combination) {
    std::vector<KeyCode> codes;
    for (const auto& name : split(combination, '+')) {
        KeySym sym = XStringToKeysym(name.c_str());
        if (sym == NoSymbol) return false;
        codes.push_back(XKeysymToKeycode(d, sym));
    }
    for (auto c : codes) XTestFakeKeyEvent(d, c, True, CurrentTime);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(d, *it, False, CurrentTime);
    XFlush(d);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int x = 0, y = 0, w = 0, h = 0;
    long settle = 600, limit = 8000;
    std::string keys;
    bool dimmed = false;
    std::vector<std::string> command;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--rect" && i + 1 < argc) {
            auto v = split(argv[++i], ',');
            if (v.size() == 4) {
                x = std::atoi(v[0].c_str());
                y = std::atoi(v[1].c_str());
                w = std::atoi(v[2].c_str());
                h = std::atoi(v[3].c_str());
            }
        } else if (a == "--settle" && i + 1 < argc) {
            settle = std::atol(argv[++i]);
        } else if (a == "--limit" && i + 1 < argc) {
            limit = std::atol(argv[++i]);
        } else if (a == "--dimmed") {
            dimmed = true;
        } else if (a == "--press" && i + 1 < argc) {
            keys = argv[++i];
        } else if (a == "--run") {
            for (++i; i < argc; ++i) command.emplace_back(argv[i]);
        } else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (keys.empty() == command.empty()) {
        std::fprintf(stderr, "give either --press or --run\n");
        return 2;
    }
    if (w <= 0 || h <= 0) {
        Display* d = XOpenDisplay(nullptr);
        if (d == nullptr) {
            std::fprintf(stderr, "cannot open the display\n");
            return 1;
        }
        w = DisplayWidth(d, DefaultScreen(d));
        h = DisplayHeight(d, DefaultScreen(d));
        XCloseDisplay(d);
    }
    nimbrel::bench::FrameWatch watch(x, y, w, h);
    if (!watch.ok()) {
        std::fprintf(stderr, "%s\n", watch.error().c_str());
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (!keys.empty()) {
        if (!press(watch.display(), keys)) {
            std::fprintf(stderr, "unknown key in %s\n", keys.c_str());
            return 2;
        }
    } else {
        std::vector<char*> args;
        for (auto& c : command) args.push_back(c.data());
        args.push_back(nullptr);
        if (posix_spawnp(&child, args[0], nullptr, nullptr, args.data(), environ) != 0) {
            std::fprintf(stderr, "cannot start %s\n", args[0]);
            return 1;
        }
    }
    auto report = watch.watch(start, std::chrono::milliseconds(settle), std::chrono::milliseconds(limit), dimmed);
    std::printf("{\"settled\":%s,\"one_change_to_dimmed\":%s,\"first_change_ms\":%.1f,\"first_dimmed_ms\":%.1f,"
                "\"stable_ms\":%.1f,\"summary\":\"%s\",\"frames\":[",
                report.settled ? "true" : "false", report.one_change_to_dimmed() ? "true" : "false",
                report.first_change_ms, report.first_dimmed_ms, report.stable_ms, report.summary().c_str());
    for (std::size_t i = 0; i < report.frames.size(); ++i) {
        const auto& f = report.frames[i];
        std::printf("%s{\"ms\":%.1f,\"kind\":\"%s\",\"matched\":%.4f}", i ? "," : "", f.ms,
                    nimbrel::bench::frame_kind_name(f.kind), f.matched);
    }
    // A started command (a peer tool's overlay) is left running for the caller to end.
    std::printf("],\"pid\":%d}\n", static_cast<int>(child));
    return 0;
}
