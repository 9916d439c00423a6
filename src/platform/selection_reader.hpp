#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/clipboard.hpp"
#include "platform/selection_fetcher.hpp"

// The rules for reading a selection-owner clipboard (X11's CLIPBOARD): which targets to ask for
// and in which order, the password-manager hint before any content, the shared size budget, new
// owners that take over during a read, and how each text target is decoded. They run over a
// SelectionFetcher, so the X11 backend and the fake X11 clipboard of the tests read alike.
namespace nimbrel::platform {

// Everything one owner offered for one change of the selection.
struct SelectionSnapshot {
    struct Target {
        std::uint32_t id = 0;
        std::string name;
        SelectionFetcher::Outcome status = SelectionFetcher::Outcome::Refused;
        std::uint32_t type = 0;
        std::vector<std::uint8_t> data;
        std::uint64_t size = 0;
    };
    bool owner_present = false;
    unsigned long owner = 0;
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
// all within one time budget. The error text when TARGETS did not arrive in time.
base::Result<SelectionSnapshot> fetch_selection(SelectionFetcher& fetcher, const FetchOptions& options);

// ISO 8859-1 bytes (the STRING type) as UTF-8.
std::string latin1_to_utf8(const std::vector<std::uint8_t>& bytes);

// The time budget of one read of the clipboard.
inline constexpr std::chrono::milliseconds kClipboardReadBudget{5000};

// For a writer's snapshot of the whole clipboard: every target the owner answered (or that was too
// large to keep, with its size), a password manager's copy included, so that it goes back unchanged.
std::vector<ClipboardFormat> snapshot_all_formats(SelectionFetcher& fetcher, std::uint64_t max_bytes);

// The monitor's view of a selection-owner clipboard. The sequence number counts owner changes;
// a change's content is fetched once and served to every call for that change.
class SelectionClipboardReader : public ClipboardReader {
public:
    // Opens the fetcher on first use; the error text when it cannot be opened.
    using Connect = std::function<base::Result<std::unique_ptr<SelectionFetcher>>()>;
    // Decodes a picture in a format other than PNG.
    using ImageDecoder = std::function<ClipboardImage(const std::vector<std::uint8_t>&)>;

    // own_window: the window that owns the selection for the program's own writes (0: none yet),
    // so that a change of another client is never taken for one of ours.
    SelectionClipboardReader(Connect connect, std::chrono::milliseconds budget,
                             std::function<unsigned long()> own_window, ImageDecoder decode_other_image = {});
    ~SelectionClipboardReader() override;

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
    base::Result<void> connect();
    // The complete content of the current change, fetched when not cached yet.
    base::Result<const SelectionSnapshot*> snapshot();
    const SelectionSnapshot::Target* target(const std::string& name);

    Connect connect_;
    std::chrono::milliseconds budget_;
    std::function<unsigned long()> own_window_;
    ImageDecoder decode_other_image_;
    std::unique_ptr<SelectionFetcher> fetcher_;
    std::optional<SelectionSnapshot> snapshot_;
    std::uint64_t snapshot_sequence_ = 0;
    bool refetch_incomplete_ = true;
    std::optional<std::string> failure_;
    std::uint64_t failure_sequence_ = 0;
};

}  // namespace nimbrel::platform
