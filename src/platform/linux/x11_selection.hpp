#pragma once
#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/linux/x11_connection.hpp"

namespace nimbrel::platform::linux_backend {

// Reads one selection (CLIPBOARD unless told otherwise) on one private connection: converts targets (INCR transfers
// included) into a property of its own window, and optionally counts owner changes reported by
// XFixes. One thread uses an instance at a time.
class SelectionFetcher {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    // watch_owner: also listen to XFixes owner-change notifications. selection: the selection
    // read (CLIPBOARD, or PRIMARY for the text selected last).
    SelectionFetcher(X11Connection& connection, bool watch_owner, const char* selection = "CLIPBOARD");
    ~SelectionFetcher();
    SelectionFetcher(const SelectionFetcher&) = delete;
    SelectionFetcher& operator=(const SelectionFetcher&) = delete;

    bool watching() const { return xfixes_event_base_ >= 0; }
    // Handles queued events without waiting; the number of owner changes seen so far.
    std::uint64_t owner_changes();
    // Waits until an owner change arrives or the time is up; true on a change.
    bool wait_for_owner_change(std::chrono::milliseconds timeout);
    // The server time of the latest owner change (CurrentTime before the first one).
    Time owner_time() const { return owner_time_; }
    ::Window owner();

    enum class Outcome { Ok, Refused, TimedOut, Superseded, TooLarge };
    struct Conversion {
        Outcome status = Outcome::Refused;
        Atom type = None;
        int format = 0;
        std::vector<std::uint8_t> data;
        std::uint64_t size = 0;  // the data's size; for TooLarge at least this much
    };
    // Converts the selection to the target. abort_on_owner_change ends the wait as Superseded when
    // the owner changes meanwhile. Data above max_bytes is not kept (TooLarge).
    Conversion convert(Atom target, Deadline deadline, std::uint64_t max_bytes, bool abort_on_owner_change);

    X11Connection& connection() { return connection_; }

private:
    // Waits for the next event of interest until the deadline; false on time-out.
    bool next_event(XEvent& ev, Deadline deadline);
    // Counts an owner-change event; true when it was one.
    bool note_owner_change(const XEvent& ev);
    void rotate_property();

    X11Connection& connection_;
    ::Window window_ = 0;
    Atom clipboard_ = None;
    Atom incr_ = None;
    Atom property_ = None;
    unsigned property_index_ = 0;
    int xfixes_event_base_ = -1;
    std::uint64_t changes_ = 0;
    Time owner_time_ = CurrentTime;
};

}  // namespace nimbrel::platform::linux_backend
