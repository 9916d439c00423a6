#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace nimbrel::platform::linux_backend {

// One target the program offers: its name, the type its data is sent as, and the bytes.
struct OfferedTarget {
    std::string name;
    std::string type;
    std::shared_ptr<const std::vector<std::uint8_t>> data;
};

// Owns the CLIPBOARD selection (and PRIMARY while a paste borrows it) from a dedicated thread with its own X connection and serves every
// offered target (large ones in INCR chunks) to any requestor until another owner takes over.
// The thread starts with the first publish and lives until the object is destroyed.
class X11ClipboardOwner {
public:
    X11ClipboardOwner();
    ~X11ClipboardOwner();
    X11ClipboardOwner(const X11ClipboardOwner&) = delete;
    X11ClipboardOwner& operator=(const X11ClipboardOwner&) = delete;

    // Takes ownership with these targets (TARGETS and TIMESTAMP are answered besides); the error
    // text when the ownership could not be taken.
    base::Result<void> publish(std::vector<OfferedTarget> targets);
    // True while we own the clipboard.
    bool owns();
    // Owns the primary selection as well, offering what the clipboard offers; false when we own
    // no clipboard content or the selection could not be taken.
    bool lend_to_primary();
    // While we still own the primary selection: offers these targets there instead, or gives the
    // selection up when there are none.
    void end_primary_lend(std::optional<std::vector<OfferedTarget>> previous);
    // The window that owns the clipboard for us; 0 before the first publish.
    unsigned long window() const;
    // How many requests of other processes for the content itself (not its list of targets) were
    // answered, from the clipboard or from the primary selection while it is lent; reader_pid not
    // 0: those of that process and of requestors whose process is unknown.
    std::uint64_t content_requests_served(std::uint32_t reader_pid = 0) const;
    // Waits up to limit until content_requests_served(reader_pid) passes seen or another owner
    // takes the clipboard; the count then.
    std::uint64_t wait_for_content_request(std::uint32_t reader_pid, std::uint64_t seen,
                                           std::chrono::milliseconds limit);

private:
    // The owner thread runs (from the first publish on).
    bool started() const;

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace nimbrel::platform::linux_backend
