#pragma once
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "clipboard/clip_records.hpp"
#include "clipboard/path_text.hpp"
#include "platform/clipboard.hpp"
#include "platform/clock.hpp"

namespace nimbrel::clipboard {

// Text longer than this many bytes of UTF-8 drops the change.
inline constexpr std::size_t kMaxTextBytes = 204'800;
// A picture larger than this as PNG drops the change.
inline constexpr std::size_t kMaxImagePngBytes = 52'428'800;
// Attempts for a change whose formats yield no payload yet.
inline constexpr std::uint32_t kPayloadRetryLimit = 3;

// The reader's bookkeeping, owned by the monitor thread and passed to every call.
struct MonitorState {
    bool retry_active = false;
    std::uint64_t retry_sequence = 0;
    // content_hash() of the content handed out last.
    std::optional<std::string> last_content_hash;
    // A value the sequence number never takes, so the first call reads the content present at start.
    std::uint64_t committed_sequence = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t current_sequence = std::numeric_limits<std::uint64_t>::max();
    bool open_failed = false;
    std::uint32_t retry_count = 0;
    bool committed_this_poll = false;
    // The bytes the current call held at once (formats, decoded picture), so that the monitor
    // can hand memory back after a large change.
    std::uint64_t bytes_read = 0;
};

// What the reader needs besides the clipboard: sleeps between open attempts, the home folder for
// "~/" paths and the filesystem test for path text.
struct ReaderContext {
    platform::ClipboardReader& clipboard;
    const platform::Clock& clock;
    std::optional<std::string> home;
    PathExists path_exists = path_exists_on_disk;
};

// Reads the clipboard when it changed since the last committed change: every raw format, then
// the content (file list; else text with its HTML; else a path typed as text; else text; else a
// picture). No value when nothing changed, the change is concealed, too large, a repeat of the
// content handed out last, or not readable yet (it is then read again at the next call).
std::optional<ClipContent> read_clipboard_change(MonitorState& state, ReaderContext& ctx);

// Marks the change read at the start of the current call as handled.
void commit_clipboard_sequence(MonitorState& state);

// Opens the clipboard: 3 attempts, 30 ms apart.
bool open_clipboard_with_retry(ReaderContext& ctx, std::string_view label);

// A single path of an existing entry typed as text is a file path; any other text is text.
ClipContent normalize_path_text(std::string text, const std::optional<std::string>& home, const PathExists& exists);

// "text(<n>B)", "html(plain=<n>B,html=<n>B)", "image(<n>B)" or "filepath(<n>B)".
std::string kind_description(const ClipContent& content);

}  // namespace nimbrel::clipboard
