#pragma once
#include <chrono>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.hpp"
#include "platform/linux/x11_connection.hpp"
#include "platform/linux/x11_selection.hpp"

namespace nimbrel::platform::linux_backend {

// Everything one owner offered for one change of the CLIPBOARD selection.
struct SelectionSnapshot {
    struct Target {
        Atom atom = None;
        std::string name;
        SelectionFetcher::Outcome status = SelectionFetcher::Outcome::Refused;
        Atom type = None;
        std::vector<std::uint8_t> data;
        std::uint64_t size = 0;
    };
    bool owner_present = false;
    ::Window owner = 0;
    std::vector<Target> targets;  // the owner's TARGETS order, without the protocol's own targets
    bool complete = false;        // every target was asked for within the time budget, and some were listed
    bool concealed = false;       // marked secret (or the mark is unreadable); nothing else was asked for
};

struct FetchOptions {
    std::chrono::milliseconds budget;
    std::uint64_t max_bytes = 0;
    // Start again for a new owner that takes over during the fetch.
    bool follow_owner_changes = false;
    // Read the password-manager hint first and nothing else when it says "secret".
    bool skip_concealed = false;
    // All targets together: the content targets are asked for first, and a target that does not
    // fit what is left is not kept (TooLarge, with its size).
    std::uint64_t total_bytes = std::numeric_limits<std::uint64_t>::max();
};

// Fetches the content the current owner offers: TARGETS, then every target but the protocol's
// own (and, when image/png is offered, no other image/* target, which owners convert on demand),
// all within one time budget. No value when TARGETS did not arrive in time (error set).
std::optional<SelectionSnapshot> fetch_selection(SelectionFetcher& fetcher, const FetchOptions& options,
                                                 std::string& error);

// The time budget of one read of the clipboard.
inline constexpr std::chrono::milliseconds kClipboardReadBudget{5000};

// The monitor's view of the X clipboard. The sequence number counts XFixes owner changes of
// CLIPBOARD; a change's content is fetched once and served to every call for that change.
class X11ClipboardReader final : public ClipboardReader {
public:
    // own_window: the window that owns the clipboard for the program's own writes (0: none yet),
    // so that a change of another client is never taken for one of ours.
    explicit X11ClipboardReader(std::chrono::milliseconds budget = kClipboardReadBudget,
                                std::function<unsigned long()> own_window = {});
    ~X11ClipboardReader() override;

    std::uint64_t sequence_number() override;
    bool wait_for_change(std::chrono::milliseconds timeout) override;
    bool conceal_marker_present() override;
    base::Result<void> open() override;
    void close() override {}
    bool owner_listed_nothing() override;
    std::vector<ClipboardFormat> formats(std::uint64_t max_bytes) override;
    std::vector<std::string> file_list() override;
    std::optional<ClipboardHtml> html() override;
    std::optional<std::vector<std::uint8_t>> raw_format(std::uint32_t id, std::uint64_t max_bytes) override;
    ClipboardText read_text() override;
    ClipboardImage read_image() override;
    std::optional<bool> written_by_this_program() override;
    void release_change() override;

private:
    bool connect(std::string& error);
    // The complete content of the current change, fetched when not cached yet.
    const SelectionSnapshot* snapshot(std::string& error);
    const SelectionSnapshot::Target* target(const std::string& name);

    std::chrono::milliseconds budget_;
    std::function<unsigned long()> own_window_;
    std::unique_ptr<X11Connection> connection_;
    std::unique_ptr<SelectionFetcher> fetcher_;
    std::optional<SelectionSnapshot> snapshot_;
    std::uint64_t snapshot_sequence_ = 0;
    bool refetch_incomplete_ = true;
    std::optional<std::string> failure_;
    std::uint64_t failure_sequence_ = 0;
};

}  // namespace nimbrel::platform::linux_backend
