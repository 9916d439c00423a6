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

// Standard format numbers the fake understands.
inline constexpr std::uint32_t kCfUnicodeText = 13;
inline constexpr std::uint32_t kCfHdrop = 15;

// Data shaped like a Windows clipboard's.
std::vector<std::uint8_t> unicode_text_bytes(const std::string& utf8);   // UTF-16LE + NUL unit
std::vector<std::uint8_t> hdrop_bytes(const std::vector<std::string>& paths);  // DROPFILES, wide
// "HTML Format" data around a fragment, with correct byte offsets.
std::string html_format_text(const std::string& fragment);

// One format on the fake clipboard. reported_size stands in for huge blocks without allocating
// them; no_handle makes the data unreadable (the format is listed but yields nothing).
struct FakeFormat {
    std::uint32_t id = 0;
    std::string name;
    std::vector<std::uint8_t> data;
    std::optional<std::uint64_t> reported_size;
    bool no_handle = false;
};

// A clipboard with Windows' shape: numbered formats (standard ones named "CF_<n>", registered ones
// from 0xC000), a sequence number that moves with each change, an open that can be refused, the
// library's text read from CF_UNICODETEXT and image read from a "PNG" format (or set results),
// the file list from CF_HDROP and HTML from "HTML Format". It serves as both the monitor's reader
// and the program's writer, so a write is seen by the next read. The fake platform's clipboard is
// the X11-shaped one; this one is for the code that speaks numbered formats.
class FakeClipboard final : public ClipboardReader, public ClipboardWriter {
public:
    // ---- test controls
    // Replaces the content (one change). Formats given with id 0 and a name get a registered id;
    // "CF_<n>" names get n.
    void set_content(std::vector<FakeFormat> formats);
    void add_standard(std::uint32_t id, std::vector<std::uint8_t> data);
    void clear();
    // Moves the sequence number without changing the content.
    void bump_sequence();
    // While set, the content of the current change is held back as by an owner that lists no
    // format yet (owner_listed_nothing() is true); clearing it shows the same change's content.
    void hold_back_content(bool hold);
    // The next n open attempts fail (of either side); -1 keeps failing, and then the library's
    // text and image reads fail too.
    void fail_opens(int n);
    void fail_next_publish(std::string error);
    void set_text_result(std::optional<ClipboardText> result);
    void set_image_result(std::optional<ClipboardImage> result);
    std::vector<FakeFormat> content() const;
    std::uint32_t registered_id(const std::string& name);
    int open_attempts() const;
    int reads_of_formats() const;
    int changes_published() const;
    // The content as the process pid reads it for a paste: counted as a read of what the program
    // published while that is the clipboard's content.
    std::vector<FakeFormat> read_as(std::uint32_t pid);

    // ---- ClipboardReader
    std::uint64_t sequence_number() override;
    bool wait_for_change(std::chrono::milliseconds timeout) override;
    bool conceal_marker_present() override;
    base::Result<void> open() override;
    void close() override;
    std::vector<ClipboardFormat> formats(std::uint64_t max_bytes) override;
    bool owner_listed_nothing() override;
    std::vector<std::string> file_list() override;
    std::optional<ClipboardHtml> html() override;
    std::optional<std::vector<std::uint8_t>> raw_format(std::uint32_t id, std::uint64_t max_bytes) override;
    ClipboardText read_text() override;
    ClipboardImage read_image() override;

    // ---- ClipboardWriter
    base::Result<void> finish() override;
    base::Result<void> empty() override;
    bool set_format(const std::string& name, std::vector<std::uint8_t> data) override;
    bool set_text(const std::string& text) override;
    bool set_file_list(const std::vector<std::string>& paths) override;
    base::Result<void> set_image(std::uint32_t width, std::uint32_t height,
                                 const std::vector<std::uint8_t>& rgba) override;
    std::optional<std::uint64_t> content_reads(std::uint32_t reader_pid) override;
    std::optional<std::uint64_t> wait_for_content_read(std::uint32_t reader_pid, std::uint64_t seen,
                                                       std::chrono::milliseconds limit) override;
    std::optional<bool> owns_content() override;

private:
    std::uint64_t reads_locked(std::uint32_t reader_pid) const;

    std::uint32_t register_locked(const std::string& name);
    base::Result<void> try_open_locked();
    const FakeFormat* find_locked(std::uint32_t id) const;
    std::uint64_t size_of(const FakeFormat& f) const { return f.reported_size.value_or(f.data.size()); }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<FakeFormat> formats_;
    std::optional<std::vector<FakeFormat>> held_back_;
    std::map<std::string, std::uint32_t> registered_;
    std::uint32_t next_registered_ = 0xC000;
    std::uint64_t sequence_ = 1;
    bool is_open_ = false;
    int fail_opens_ = 0;
    int open_attempts_ = 0;
    int reads_of_formats_ = 0;
    int published_ = 0;
    bool owns_ = false;  // the content is the program's last write
    std::map<std::uint32_t, std::uint64_t> reads_by_pid_;
    std::optional<std::string> publish_error_;
    std::optional<std::vector<FakeFormat>> pending_;
    std::optional<ClipboardText> text_result_;
    std::optional<ClipboardImage> image_result_;
};

}  // namespace nimbrel::platform::fake
