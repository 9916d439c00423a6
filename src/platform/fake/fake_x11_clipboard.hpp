#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.hpp"
#include "platform/selection_fetcher.hpp"

namespace nimbrel::platform::fake {

// How an owner answers one conversion: with its data, with a refusal, or never (the reader's
// time budget runs out).
enum class FakeAnswer { Data, Refuse, Never };

struct FakeTarget {
    std::string name;
    std::vector<std::uint8_t> data;
    FakeAnswer answer = FakeAnswer::Data;
    // Stands in for data too large to build in a test: the conversion's size. A reader that would
    // keep less gets TooLarge with this size; one that would keep it gets Ok with this size and
    // no bytes.
    std::optional<std::uint64_t> reported_size = std::nullopt;
    // The type the owner answers with; empty for the target's own name (TEXT may come as STRING,
    // UTF8_STRING or COMPOUND_TEXT).
    std::string type = {};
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
// conversions (TARGETS first, then each target), answers that may be refused or never come (the
// fake's clock then jumps to the deadline), and a new owner that may take over while a read is
// under way. Only the requests are faked: reader() runs the program's own reading rules over
// them, as the X11 backend does. The program's writer is a window of its own that becomes the
// owner when it publishes.
class FakeX11Clipboard {
public:
    // The window the program's own writer owns the selection with.
    static constexpr unsigned long kOwnWindow = 0x5a00001;
    // The machine's name as file:// URIs of its own files may carry it.
    static constexpr const char* kHostName = "fake-x11-host";

    FakeX11Clipboard();
    ~FakeX11Clipboard();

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
    // The next time the named target is converted, next takes the selection first, so that a
    // reader following owner changes gives that conversion up. `also` runs at that moment, for
    // what the program itself does while the reader waits.
    void take_over_during_conversion(std::string target, FakeOwner next, std::function<void()> also = {});
    // Every conversion asked for since the last call, as "owner-window:target".
    std::vector<std::string> take_conversions();
    std::optional<unsigned long> owner_window() const;
    std::vector<FakeTarget> owner_targets() const;

    // A client selects text: it owns the primary selection and offers the text as UTF8_STRING.
    void select_primary(unsigned long window, const std::string& text);
    std::optional<unsigned long> primary_owner_window() const;
    // What the primary selection offers now.
    std::vector<FakeTarget> primary_targets() const;
    // The process pid pastes the primary selection, as a terminal does on Shift+Insert: what it
    // offers, counted as a read of the program's content while the program owns it.
    std::vector<FakeTarget> paste_primary_as(std::uint32_t pid);

    // The process pid pastes the clipboard, as an editor does on Ctrl+V: what the owner offers,
    // counted as a read of the program's content while the program owns it.
    std::vector<FakeTarget> paste_as(std::uint32_t pid);
    // The next n opens of the program's writer fail, as while another of its tasks has it open;
    // -1 keeps failing.
    void fail_opens(int n);
    // The program's next publish fails with this error, as when the selection cannot be taken.
    void fail_next_publish(std::string error);
    int open_attempts() const;
    // How many contents the program's writer has published.
    int changes_published() const;

    std::shared_ptr<ClipboardReader> reader() { return reader_; }
    // A client connection of its own, for reading with the selection rules directly.
    std::unique_ptr<SelectionFetcher> connect();
    std::shared_ptr<ClipboardWriter> writer() { return writer_; }

private:
    class Fetcher;
    class Writer;
    friend class Fetcher;
    friend class Writer;

    void set_owner_locked(std::optional<FakeOwner> owner);
    std::uint32_t atom_locked(const std::string& name);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<FakeOwner> owner_;
    std::optional<FakeOwner> primary_;
    std::map<std::uint32_t, std::uint64_t> reads_by_pid_;
    bool writer_open_ = false;
    int fail_opens_ = 0;
    int open_attempts_ = 0;
    int published_ = 0;
    std::optional<std::string> publish_error_;
    std::uint64_t owner_changes_ = 0;
    std::optional<std::pair<std::string, FakeOwner>> takeover_;
    std::function<void()> takeover_also_;
    std::vector<std::string> conversions_;
    std::map<std::string, std::uint32_t> atoms_;
    // Moves only when an answer never comes: to that conversion's deadline.
    SelectionFetcher::Clock::time_point now_ = SelectionFetcher::Clock::now();
    std::shared_ptr<ClipboardReader> reader_;
    std::shared_ptr<ClipboardWriter> writer_;
};

}  // namespace nimbrel::platform::fake
