#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/sanitize.hpp"
#include "platform/clipboard.hpp"

namespace nimbrel::platform {

// Per-format size cap: larger data is implausible and never copied.
inline constexpr std::uint64_t kMaxFormatBytes = 268'435'456;
// All formats of one change together: formats beyond it are not stored (the clip is kept).
inline constexpr std::uint64_t kMaxChangeFormatBytes = 67'108'864;
// Formats above this size are logged as large.
inline constexpr std::uint64_t kLargeFormatBytes = 1'048'576;

// Standard Windows formats that are never copied (GDI handles and display-only formats); they
// appear under their "CF_<number>" names.
inline constexpr std::array<std::uint32_t, 11> kSkippedClipboardFormats = {2, 3, 9, 10, 11, 14, 128, 129, 130, 131, 142};

// The X11 selection protocol's own targets: they describe the transfer, not the content, and are
// never converted or stored.
inline constexpr std::array<std::string_view, 7> kProtocolTargets = {
    "TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", "DELETE", "INSERT_SELECTION", "INSERT_PROPERTY"};

// True for a format that is never copied: a skipped standard format or a protocol target.
bool is_skipped_clipboard_format(std::string_view name);

// True for the formats a clip's content is read from (text, HTML, file lists, pictures, of either
// clipboard's naming): they are admitted first when the formats of a change share the budget.
bool is_content_format(std::string_view name);

// Which of the formats (by size, in the clipboard's order) fit the budget together: content
// formats first, then the others in order; a format that does not fit is left out and the next
// ones are still tried.
std::vector<bool> formats_within_budget(const std::vector<std::uint64_t>& sizes,
                                        const std::vector<std::string_view>& names, std::uint64_t budget);

// Named formats with which applications mark content as concealed or transient.
inline constexpr std::array<std::string_view, 2> kConcealMarkerFormats = {
    "ExcludeClipboardContentFromMonitorProcessing", "Clipboard Viewer Ignore"};
// The X11 counterpart: this target with the value "secret".
inline constexpr std::string_view kKdePasswordHintTarget = "x-kde-passwordManagerHint";

// Format numbers of the device-independent bitmaps.
inline constexpr std::uint32_t kFormatDib = 8;
inline constexpr std::uint32_t kFormatDibV5 = 17;

// "CF_<number>": the name of a standard format without a registered name.
std::string standard_format_name(std::uint32_t id);

// "[name(sizeB), ...]" over the first 64 copied formats (anything with a name and data), then
// ", +<n> more".
template <class Format>
std::string formats_summary(const std::vector<Format>& formats) {
    constexpr std::size_t kLimit = 64;
    std::string out = "[";
    std::size_t shown = formats.size() < kLimit ? formats.size() : kLimit;
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) out += ", ";
        // Names come from other applications: one line each in the log.
        out += base::sanitize_single_line(formats[i].name, 256) + "(" + std::to_string(formats[i].data.size()) + "B)";
    }
    if (formats.size() > kLimit) out += ", +" + std::to_string(formats.size() - kLimit) + " more";
    out += "]";
    return out;
}

}  // namespace nimbrel::platform
