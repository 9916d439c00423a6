#pragma once
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.hpp"

namespace nimbrel::platform::fake {

// How an owner answers one conversion: with its data, with a refusal, or never (the reader's
// time budget runs out).
enum class FakeAnswer { Data, Refuse, Never };

struct FakeTarget {
    std::string name;
    std::vector<std::uint8_t> data;
    FakeAnswer answer = FakeAnswer::Data;
    // Stands in for data too large to build in a test: the conversion's size, above the cap of
    // one format, so that the reader lists the target with its size and keeps no data.
    std::optional<std::uint64_t> reported_size = std::nullopt;
};

// One client holding the CLIPBOARD selection: its window, the TARGETS it lists (in order) and how
// it answers the TARGETS request itself.
struct FakeOwner {
    unsigned long window = 0;
    std::vector<FakeTarget> targets;
    FakeAnswer targets_answer = FakeAnswer::Data;
};

// A clipboard with X11's shape: a selection that some client owns (or nobody), a count of owner
// changes instead of a content sequence, content that exists only as the owner's answers to
// conversions (TARGETS first, then each target), answers that may be refused or never come, and a
// new owner that may take over while a read is under way. The program's writer is a window of its
// own that becomes the owner when it publishes. The reader follows the X11 backend's rules: the
// protocol's own targets are not formats, a listed password-manager hint is read first (and, when
// it says secret or cannot be read, nothing else is), a change whose read was superseded by a new
// owner is read again for the newest owner, and an owner that lets TARGETS go unanswered fails
// the open with the budget's text.
class FakeX11Clipboard final : public ClipboardReader {
public:
    // The window the program's own writer owns the selection with.
    static constexpr unsigned long kOwnWindow = 0x5a00001;

    FakeX11Clipboard();

    // ---- test controls
    // A client takes the selection (one owner change).
    void take_ownership(FakeOwner owner);
    // Convenience: a client offers UTF-8 text under UTF8_STRING and text/plain;charset=utf-8.
    void copy_text(unsigned long window, const std::string& text);
    // The current owner starts answering TARGETS this way, without an owner change (an owner that
    // was still setting up its copy, or one that stops answering).
    void answer_targets(FakeAnswer answer);
    // The owner's window is destroyed: nobody owns the selection (one owner change).
    void owner_vanishes();
    // The next time the reader converts the named target, next takes the selection first, so
    // that conversion ends without an answer from the old owner.
    void take_over_during_conversion(std::string target, FakeOwner next);
    // Every conversion the reader asked for since the last call, as "owner-window:target".
    std::vector<std::string> take_conversions();
    std::optional<unsigned long> owner_window() const;
    std::vector<FakeTarget> owner_targets() const;
    std::shared_ptr<ClipboardWriter> writer() { return writer_; }

    // ---- ClipboardReader
    std::uint64_t sequence_number() override;
    bool wait_for_change(std::chrono::milliseconds timeout) override;
    bool conceal_marker_present() override;
    base::Result<void> open() override;
    void close() override {}
    std::vector<ClipboardFormat> formats(std::uint64_t max_bytes) override;
    bool owner_listed_nothing() override;
    std::vector<std::string> file_list() override;
    std::optional<ClipboardHtml> html() override;
    std::optional<std::vector<std::uint8_t>> raw_format(std::uint32_t id, std::uint64_t max_bytes) override;
    ClipboardText read_text() override;
    ClipboardImage read_image() override;
    std::optional<bool> written_by_this_program() override;
    void release_change() override;

private:
    class Writer;
    friend class Writer;

    struct Snapshot {
        bool owner_present = false;
        unsigned long owner = 0;
        std::vector<FakeTarget> targets;  // only those answered with data (or too large to keep)
        bool complete = false;
        bool concealed = false;
        std::uint64_t sequence = 0;
    };
    enum class Got { Data, Refused, Never, Superseded };
    Got convert_locked(const std::string& name, std::vector<std::uint8_t>& out);
    const Snapshot* snapshot(std::string& error);
    std::optional<std::uint64_t> reported_size_locked(const std::string& name) const;
    const FakeTarget* target(const std::string& name) const;
    void set_owner_locked(std::optional<FakeOwner> owner);
    std::uint32_t atom_locked(const std::string& name);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<FakeOwner> owner_;
    std::uint64_t owner_changes_ = 0;
    std::optional<std::pair<std::string, FakeOwner>> takeover_;
    std::vector<std::string> conversions_;
    std::map<std::string, std::uint32_t> atoms_;
    std::optional<Snapshot> snapshot_;
    std::shared_ptr<ClipboardWriter> writer_;
};

}  // namespace nimbrel::platform::fake
