#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel::platform {

// One selection (the clipboard) as a client of a selection-owner clipboard sees it: the client
// that owns it, the targets that owner lists, and one conversion of a target at a time, each
// answered, refused or not answered within a time budget. The rules of what to ask for live
// above this (selection_reader.hpp); this only carries the requests. One thread uses an instance
// at a time.
class SelectionFetcher {
public:
    using Clock = std::chrono::steady_clock;
    using Deadline = Clock::time_point;

    enum class Outcome {
        Ok,
        Refused,     // the owner refused, or is gone
        TimedOut,    // no answer before the deadline
        Superseded,  // another client took the selection while we waited
        TooLarge,    // more data than the caller would keep
    };
    // A target by its number (an atom) and its name.
    struct Target {
        std::uint32_t id = 0;
        std::string name;
    };
    struct TargetList {
        Outcome status = Outcome::Refused;
        std::vector<Target> targets;  // the owner's order, with repeats and nameless ones removed
    };
    struct Conversion {
        Outcome status = Outcome::Refused;
        std::uint32_t type = 0;  // the type the owner gave its answer
        std::vector<std::uint8_t> data;
        std::uint64_t size = 0;  // the data's size; for TooLarge at least this much
    };

    virtual ~SelectionFetcher() = default;

    // The clock the deadlines are measured on.
    virtual Clock::time_point now() { return Clock::now(); }
    // The number of owner changes seen so far (handles what arrived without waiting).
    virtual std::uint64_t owner_changes() = 0;
    // Waits until an owner change arrives or the time is up; true on a change.
    virtual bool wait_for_owner_change(std::chrono::milliseconds timeout) = 0;
    // The window of the client owning the selection; 0 when nobody does.
    virtual unsigned long owner() = 0;
    // The owner's TARGETS answer. abort_on_owner_change ends the wait as Superseded when the owner
    // changes meanwhile.
    virtual TargetList targets(Deadline deadline, bool abort_on_owner_change) = 0;
    // Converts the selection to one target (however many pieces the owner sends it in). Data
    // above max_bytes is not kept (TooLarge, with the size known so far).
    virtual Conversion convert(const Target& target, Deadline deadline, std::uint64_t max_bytes,
                               bool abort_on_owner_change) = 0;
    // The name of a type a conversion answered with.
    virtual std::string type_name(std::uint32_t type) = 0;
    // Text in a legacy type only the window system can decode (compound text, the locale's own
    // encoding) as UTF-8; nothing when it cannot be decoded.
    virtual std::optional<std::string> legacy_text_to_utf8(std::uint32_t type, const std::vector<std::uint8_t>& bytes) = 0;
    // This machine's name as file:// URIs of its own files may carry it.
    virtual std::string host_name() = 0;
};

}  // namespace nimbrel::platform
