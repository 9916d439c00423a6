#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace nimbrel::platform {

// One format as the clipboard lists it: its number (a Windows-style format number, an X atom),
// its name, the size of its data and, when the reader asked for it and it fits, the bytes.
struct ClipboardFormat {
    std::uint32_t id = 0;
    std::string name;
    std::uint64_t size = 0;
    std::vector<std::uint8_t> data;
};

enum class ClipboardReadStatus { Ok, NotPresent, Failed };

// The clipboard's text as UTF-8, cut at the first NUL.
struct ClipboardText {
    ClipboardReadStatus status = ClipboardReadStatus::NotPresent;
    std::string text;
    std::string error;
};

// The clipboard's picture as 8-bit RGBA rows, top row first.
struct ClipboardImage {
    ClipboardReadStatus status = ClipboardReadStatus::NotPresent;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
    std::string error;
};

// The HTML the clipboard carries. fragment_header is true for data that starts with a header of
// fragment offsets ("StartFragment:"/"EndFragment:"), false for plain HTML text.
struct ClipboardHtml {
    std::vector<std::uint8_t> bytes;
    bool fragment_header = false;
};

// The clipboard as the monitor reads it. One thread (the monitor's) makes all calls. The calls
// between open() and close() see one consistent content; text and image reads open by themselves.
class ClipboardReader {
public:
    virtual ~ClipboardReader() = default;

    // A number that moves on with every change of the clipboard's content.
    virtual std::uint64_t sequence_number() = 0;
    // Waits until the clipboard may have changed or the time is up; true when a change was seen.
    virtual bool wait_for_change(std::chrono::milliseconds timeout) = 0;
    // True when the content is marked as concealed or transient (a password manager's copy).
    virtual bool conceal_marker_present() = 0;

    // One attempt to open the clipboard; the error text when it cannot be opened now.
    virtual base::Result<void> open() = 0;
    virtual void close() = 0;
    // While open: every format in the clipboard's order, with its size; data is filled when the
    // size is from 1 to max_bytes.
    virtual std::vector<ClipboardFormat> formats(std::uint64_t max_bytes) = 0;
    // While open: an application holds the clipboard but listed no format (it refused the list or
    // gave an empty one, as an owner may while it is still setting up, or its answer was lost).
    // Such a change is read again a few times before it counts as an empty clipboard.
    virtual bool owner_listed_nothing() { return false; }
    // While open: the paths of a file list (files copied in a file manager), in order.
    virtual std::vector<std::string> file_list() = 0;
    // While open: the HTML, when the clipboard has some.
    virtual std::optional<ClipboardHtml> html() = 0;
    // While open: the bytes of one format by number when present and from 1 to max_bytes long.
    virtual std::optional<std::vector<std::uint8_t>> raw_format(std::uint32_t id, std::uint64_t max_bytes) = 0;

    virtual ClipboardText read_text() = 0;
    virtual ClipboardImage read_image() = 0;

    // After open(): whether the content read was put there by the program's own writer. No value
    // where the clipboard cannot tell who wrote it; the count of the program's own writes then
    // decides alone.
    virtual std::optional<bool> written_by_this_program() { return std::nullopt; }
    // The change read last is handled: whatever was kept of its content may go.
    virtual void release_change() {}
};

// Writing the clipboard, and reading all of it for a snapshot. Any thread may call; a writer that
// another thread has opened cannot be opened until it is closed. The content set between open()
// and close() becomes the clipboard's content as one change when close() succeeds.
class ClipboardWriter {
public:
    virtual ~ClipboardWriter() = default;

    // One attempt; the error text when the clipboard cannot be opened now.
    virtual base::Result<void> open() = 0;
    // Ends the access; a content set since open() is published here. The error text when
    // publishing failed.
    virtual base::Result<void> finish() = 0;

    // While open: the current content, every format with its size; data is filled when the size
    // is from 1 to max_bytes.
    virtual std::vector<ClipboardFormat> formats(std::uint64_t max_bytes) = 0;

    // While open: starts a new, empty content.
    virtual base::Result<void> empty() = 0;
    // While open, after empty(): adds one format by name. False when the name cannot be written
    // (the format is skipped).
    virtual bool set_format(const std::string& name, std::vector<std::uint8_t> data) = 0;
    // While open, after empty(): the text in every form text readers ask for.
    virtual bool set_text(const std::string& text) = 0;
    // While open, after empty(): a file list of local paths.
    virtual bool set_file_list(const std::vector<std::string>& paths) = 0;
    // While open, after empty(): a picture of 8-bit RGBA rows; the error text on failure.
    virtual base::Result<void> set_image(std::uint32_t width, std::uint32_t height,
                                         const std::vector<std::uint8_t>& rgba) = 0;
    // While open: the content is published with exactly the formats set, without the other text
    // forms otherwise added for readers that ask for them (a user's clipboard put back as it was).
    virtual void publish_only_set_formats() {}

    // How many times another application has read the content this writer published (no value
    // where the clipboard cannot tell): a paste shows up here once the target took the data.
    // reader_pid not 0 counts only that process's reads, and those whose process is unknown.
    virtual std::optional<std::uint64_t> content_reads(std::uint32_t reader_pid) {
        (void)reader_pid;
        return std::nullopt;
    }
    // Waits up to limit until content_reads(reader_pid) passes seen, or until the content
    // published last is no longer the clipboard's; content_reads(reader_pid) then.
    virtual std::optional<std::uint64_t> wait_for_content_read(std::uint32_t reader_pid, std::uint64_t seen,
                                                               std::chrono::milliseconds limit) {
        (void)seen;
        (void)limit;
        return content_reads(reader_pid);
    }
    // Whether the content this writer published last is still the clipboard's (no value where the
    // clipboard cannot tell); false once another application copied something.
    virtual std::optional<bool> owns_content() { return std::nullopt; }

    // Offers the content published last under the primary selection as well, for applications
    // that paste that selection (terminals do on Shift+Insert); reads of it count as content
    // reads. False where there is no primary selection, or nothing of ours to offer.
    virtual bool lend_to_primary() { return false; }
    // Ends a lend_to_primary(): the primary selection offers the text it held before again (as
    // text), or nothing when it held none; left alone when another application took it meanwhile.
    virtual void end_primary_lend(const std::optional<std::string>& previous_text) { (void)previous_text; }
};

}  // namespace nimbrel::platform
