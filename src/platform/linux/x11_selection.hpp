#pragma once
#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/linux/x11_connection.hpp"
#include "platform/selection_fetcher.hpp"

namespace nimbrel::platform::linux_backend {

// Reads one selection (CLIPBOARD unless told otherwise) on one private connection: converts targets (INCR transfers
// included) into a property of its own window, and optionally counts owner changes reported by
// XFixes. One thread uses an instance at a time.
class X11Selection {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    // watch_owner: also listen to XFixes owner-change notifications. selection: the selection
    // read (CLIPBOARD, or PRIMARY for the text selected last).
    X11Selection(X11Connection& connection, bool watch_owner, const char* selection = "CLIPBOARD");
    ~X11Selection();
    X11Selection(const X11Selection&) = delete;
    X11Selection& operator=(const X11Selection&) = delete;

    bool watching() const { return xfixes_event_base_ >= 0; }
    // Handles queued events without waiting; the number of owner changes seen so far.
    std::uint64_t owner_changes();
    // Waits until an owner change arrives or the time is up; true on a change.
    bool wait_for_owner_change(std::chrono::milliseconds timeout);
    // The server time of the latest owner change (CurrentTime before the first one).
    Time owner_time() const { return owner_time_; }
    ::Window owner();

    using Outcome = platform::SelectionFetcher::Outcome;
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
    // The steps of convert: the owner's answer to the request (the outcome when none came), the
    // property it names read whole or as an INCR transfer.
    std::optional<Outcome> await_answer(Atom target, Time request_time, Deadline deadline, bool abort_on_owner_change,
                                        XEvent& ev);
    Conversion take_answer_property(Deadline deadline, std::uint64_t max_bytes, bool abort_on_owner_change);
    Conversion receive_incr(std::uint64_t announced, Deadline deadline, std::uint64_t max_bytes,
                            bool abort_on_owner_change);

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

// The clipboard's selection read through X11Selection, with target names for atoms: what the
// portable reading rules run over.
class X11SelectionFetcher final : public platform::SelectionFetcher {
public:
    // Opens a private connection of its own; the error text when no display can be opened.
    static base::Result<std::unique_ptr<X11SelectionFetcher>> open(bool watch_owner);
    X11SelectionFetcher(X11Connection& connection, bool watch_owner);

    std::uint64_t owner_changes() override { return selection_.owner_changes(); }
    bool wait_for_owner_change(std::chrono::milliseconds timeout) override {
        return selection_.wait_for_owner_change(timeout);
    }
    unsigned long owner() override { return selection_.owner(); }
    TargetList targets(Deadline deadline, bool abort_on_owner_change) override;
    Conversion convert(const Target& target, Deadline deadline, std::uint64_t max_bytes,
                       bool abort_on_owner_change) override;
    std::string type_name(std::uint32_t type) override { return connection_.atom_name(type); }
    std::optional<std::string> legacy_text_to_utf8(std::uint32_t type, const std::vector<std::uint8_t>& bytes) override;
    std::string host_name() override { return local_host_name(); }

private:
    X11SelectionFetcher(std::unique_ptr<X11Connection> owned, bool watch_owner);

    std::unique_ptr<X11Connection> owned_;  // before selection_, which it outlives
    X11Connection& connection_;
    X11Selection selection_;
};

}  // namespace nimbrel::platform::linux_backend
