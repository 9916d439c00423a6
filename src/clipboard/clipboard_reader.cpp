#include "clipboard/clipboard_reader.hpp"

#include <fmt/format.h>

#include "base/sanitize.hpp"
#include "base/png_codec.hpp"
#include "clipboard/bitmap_decoder.hpp"
#include "platform/clipboard_formats.hpp"
#include "clipboard/content_hash.hpp"
#include "clipboard/html_fragment.hpp"
#include "clipboard/html_text.hpp"
#include "framework/log.hpp"

namespace nimbrel::clipboard {
namespace {

constexpr const char* kClipboardReaderTarget = "nimbrel_lib::clipboard";

// Text from other applications or decoders (format names, error texts) as it goes into a log
// line: one line, no control characters, bounded.
std::string loggable(std::string_view text) { return base::sanitize_single_line(text, 512); }

// The reader's own close: a failure is of no consequence.
struct OpenGuard {
    platform::ClipboardReader& clipboard;
    ~OpenGuard() { clipboard.close(); }
};

void commit(MonitorState& state) {
    commit_clipboard_sequence(state);
    state.retry_count = 0;
    state.retry_active = false;
    state.committed_this_poll = true;
}

// Hands the content out unless it repeats the last one.
std::optional<ClipContent> finish(MonitorState& state, ClipContent content, std::vector<ClipRepresentation> formats) {
    auto hash = content_hash(content);
    if (state.last_content_hash == hash) {
        framework::log::info(kClipboardReaderTarget,
                  fmt::format("[clipboard] {} dedup hit (same hash as previous), dropping", kind_description(content)));
        commit(state);
        return std::nullopt;
    }
    // The "captured" line is the store's, written once the clip is in the database.
    state.last_content_hash = std::move(hash);
    commit(state);
    content.representations = std::move(formats);
    return content;
}

// An opaque picture is stored without an alpha channel, so that a picture offered within the size
// cap is not pushed over it by the re-encoding.
std::optional<std::vector<std::uint8_t>> encode_picture(std::uint32_t w, std::uint32_t h,
                                                        const std::vector<std::uint8_t>& rgba) {
    return base::encode_rgba_png_opaque_as_rgb(w, h, rgba);
}

// The picture on the clipboard as PNG: the clipboard's own image read, else its bitmap formats.
std::optional<std::vector<std::uint8_t>> read_picture(ReaderContext& ctx, MonitorState& state) {
    auto image = ctx.clipboard.read_image();
    state.bytes_read += image.rgba.size();
    if (image.status == platform::ClipboardReadStatus::Ok) {
        auto png = encode_picture(image.width, image.height, image.rgba);
        if (!png) {
            framework::log::warn(kClipboardReaderTarget, fmt::format("[clipboard] PNG re-encode failed for {}x{} RGBA buffer ({} bytes)",
                                              image.width, image.height, image.rgba.size()));
        }
        return png;
    }
    if (image.status == platform::ClipboardReadStatus::NotPresent) return std::nullopt;
    framework::log::warn(kClipboardReaderTarget, fmt::format("[clipboard] clipboard image read failed: {}", loggable(image.error)));

    // Never on Linux: X11 clipboards carry no device-independent bitmaps (raw_format finds none),
    // so this fallback serves the other clipboard's shape only (the fake of it in tests).
    for (std::uint32_t format : {platform::kFormatDib, platform::kFormatDibV5}) {
        std::optional<std::vector<std::uint8_t>> data;
        if (open_clipboard_with_retry(ctx, "read_clipboard_format_raw")) {
            OpenGuard guard{ctx.clipboard};
            data = ctx.clipboard.raw_format(format, platform::kMaxFormatBytes);
        }
        if (!data) continue;
        std::optional<std::vector<std::uint8_t>> png;
        if (auto decoded = decode_dib(*data)) png = encode_picture(decoded->width, decoded->height, decoded->pixels);
        if (png) {
            framework::log::info(kClipboardReaderTarget,
                      fmt::format("[clipboard] DIB-parser fallback decoded CF_{} ({} bytes PNG)", format, png->size()));
            return png;
        }
        framework::log::warn(kClipboardReaderTarget,
                  fmt::format("[clipboard] DIB-parser fallback could not decode CF_{} ({} bytes)", format, data->size()));
    }
    return std::nullopt;
}

// The HTML on the clipboard: the fragment of data with a fragment header, else the whole text.
std::optional<std::string> read_html(ReaderContext& ctx) {
    if (!open_clipboard_with_retry(ctx, "read_html")) return std::nullopt;
    OpenGuard guard{ctx.clipboard};
    auto data = ctx.clipboard.html();
    if (!data) return std::nullopt;
    std::string raw = html_text_from_bytes(data->bytes);
    if (raw.empty()) return std::nullopt;
    // X11 owners send plain HTML (fragment_header false); the fragment-header cut below only runs
    // for the other clipboard's "HTML Format" data.
    if (!data->fragment_header) return raw;
    return cut_html_fragment(raw);
}

}  // namespace

void commit_clipboard_sequence(MonitorState& state) {
    if (state.current_sequence != state.committed_sequence) {
        framework::log::debug(kClipboardReaderTarget,
                   fmt::format("[clipboard] commit {} -> {}", state.committed_sequence, state.current_sequence));
        state.committed_sequence = state.current_sequence;
    }
}

bool open_clipboard_with_retry(ReaderContext& ctx, std::string_view label) {
    std::string error;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        auto opened = ctx.clipboard.open();
        if (opened) {
            if (attempt > 1) {
                framework::log::info(kClipboardReaderTarget, fmt::format("[clipboard] OpenClipboard succeeded on attempt {} in {}", attempt, label));
            }
            return true;
        }
        error = opened.error();
        if (attempt < 3) ctx.clock.sleep_for(std::chrono::milliseconds(30));
    }
    framework::log::warn(kClipboardReaderTarget, fmt::format("[clipboard] OpenClipboard failed after 3 attempts in {}: {}", label, loggable(error)));
    return false;
}

ClipContent normalize_path_text(std::string text, const std::optional<std::string>& home, const PathExists& exists) {
    ClipContent content;
    if (is_path_text(text, home, exists)) {
        content.payload = ClipContent::FilePath{std::move(text)};
    } else {
        content.payload = ClipContent::Text{std::move(text)};
    }
    return content;
}

std::string kind_description(const ClipContent& content) {
    struct Visitor {
        std::string operator()(const ClipContent::Text& t) const { return fmt::format("text({}B)", t.text.size()); }
        std::string operator()(const ClipContent::Html& h) const {
            return fmt::format("html(plain={}B,html={}B)", h.plain.size(), h.html.size());
        }
        std::string operator()(const ClipContent::Image& i) const { return fmt::format("image({}B)", i.png.size()); }
        std::string operator()(const ClipContent::FilePath& f) const {
            return fmt::format("filepath({}B)", f.paths.size());
        }
    };
    return std::visit(Visitor{}, content.payload);
}

namespace {

// Anything new? A change stays pending until it is committed.
bool change_pending(MonitorState& state, platform::ClipboardReader& clipboard) {
    state.committed_this_poll = false;
    state.bytes_read = 0;
    state.current_sequence = clipboard.sequence_number();
    if (state.current_sequence == state.committed_sequence) return false;
    framework::log::debug(kClipboardReaderTarget, fmt::format("[clipboard] changeCount {} -> {} (pending until commit)",
                                       state.committed_sequence, state.current_sequence));
    return true;
}

// Content marked as concealed is never read: true when the change was dropped for it.
// On X11 the marker is the password-manager hint target; the other clipboard's marker formats
// are recognised by its own reader.
bool dropped_as_concealed(MonitorState& state, platform::ClipboardReader& clipboard) {
    if (!clipboard.conceal_marker_present()) return false;
    framework::log::info(kClipboardReaderTarget,
              "[clipboard] change carries an OS conceal/transient marker \u2014 dropping without reading content");
    commit(state);
    return true;
}

// The formats of one change share one budget: the ones the content is read from first.
std::vector<ClipRepresentation> admit_within_change_budget(std::vector<platform::ClipboardFormat>& copied) {
    std::vector<std::uint64_t> sizes;
    std::vector<std::string_view> names;
    for (const auto& f : copied) {
        sizes.push_back(f.size);
        names.push_back(f.name);
    }
    const auto admitted = platform::formats_within_budget(sizes, names, platform::kMaxChangeFormatBytes);
    std::vector<ClipRepresentation> formats;
    for (std::size_t i = 0; i < copied.size(); ++i) {
        if (!admitted[i]) {
            framework::log::warn(kClipboardReaderTarget, fmt::format("[clipboard] not storing format {} ({} bytes) \u2014 the change's "
                                              "formats exceed {} bytes together",
                                              loggable(copied[i].name), copied[i].size, platform::kMaxChangeFormatBytes));
            continue;
        }
        formats.push_back(ClipRepresentation{std::move(copied[i].name), std::move(copied[i].data)});
    }
    return formats;
}

// Every raw format of the change, within the size caps.
std::vector<ClipRepresentation> read_all_formats(MonitorState& state, ReaderContext& ctx, bool& owner_listed_nothing) {
    auto& clipboard = ctx.clipboard;
    if (!open_clipboard_with_retry(ctx, "read_all_formats")) {
        state.open_failed = true;
        return {};
    }
    state.open_failed = false;
    OpenGuard guard{clipboard};
    owner_listed_nothing = clipboard.owner_listed_nothing();
    std::vector<platform::ClipboardFormat> copied;
    for (auto& f : clipboard.formats(platform::kMaxFormatBytes)) {
        if (platform::is_skipped_clipboard_format(f.name)) continue;
        if (f.size <= platform::kLargeFormatBytes) {
            framework::log::debug(kClipboardReaderTarget, fmt::format("[clipboard] reading format id={} name='{}' size={} bytes", f.id,
                                               loggable(f.name), f.size));
        } else {
            framework::log::info(kClipboardReaderTarget, fmt::format("[clipboard] reading large format id={} name='{}' size={} bytes", f.id,
                                              loggable(f.name), f.size));
        }
        if (f.size > platform::kMaxFormatBytes) {
            framework::log::warn(kClipboardReaderTarget, fmt::format("[clipboard] skipping format {} ({}) \u2014 implausible size {} bytes "
                                              "(cap {} bytes)",
                                              loggable(f.name), f.id, f.size, platform::kMaxFormatBytes));
        } else if (f.size >= 1) {
            state.bytes_read += f.data.size();
            copied.push_back(std::move(f));
        }
    }
    return admit_within_change_budget(copied);
}

// A file list, its paths one a line; none when the clipboard holds no file list.
std::optional<ClipContent> read_file_list(ReaderContext& ctx) {
    std::vector<std::string> paths;
    if (open_clipboard_with_retry(ctx, "read_file_paths")) {
        OpenGuard guard{ctx.clipboard};
        for (auto& p : ctx.clipboard.file_list()) {
            if (!p.empty()) paths.push_back(std::move(p));
        }
    }
    if (paths.empty()) return std::nullopt;
    std::string joined;
    for (const auto& p : paths) {
        if (!joined.empty()) joined.push_back('\n');
        joined += p;
    }
    ClipContent content;
    content.payload = ClipContent::FilePath{std::move(joined)};
    return content;
}

std::optional<std::string> read_clipboard_text(ReaderContext& ctx) {
    auto read = ctx.clipboard.read_text();
    if (read.status == platform::ClipboardReadStatus::Ok) {
        if (!read.text.empty()) return std::move(read.text);
    } else if (read.status == platform::ClipboardReadStatus::Failed) {
        framework::log::warn(kClipboardReaderTarget, fmt::format("[clipboard] clipboard text read failed: {}", loggable(read.error)));
    }
    return std::nullopt;
}

// The text with the HTML that came with it, or the text alone (a path text becomes a file path).
ClipContent text_with_its_html(ReaderContext& ctx, std::string text) {
    auto html = read_html(ctx);
    ClipContent content;
    if (html) {
        content.payload = ClipContent::Html{std::move(*html), std::move(text)};
    } else {
        content = normalize_path_text(std::move(text), ctx.home, ctx.path_exists);
    }
    return content;
}

// HTML without any text form (an X11 owner may offer text/html alone): the HTML with its
// readable text.
std::optional<ClipContent> read_html_alone(ReaderContext& ctx) {
    auto html = read_html(ctx);
    if (!html) return std::nullopt;
    auto plain = html_to_plain_text(*html);
    if (plain.empty() || plain.size() > kMaxTextBytes) return std::nullopt;
    ClipContent content;
    content.payload = ClipContent::Html{std::move(*html), std::move(plain)};
    return content;
}

// Counts one more poll of the same change without a payload.
void count_payload_attempt(MonitorState& state) {
    if (state.retry_active && state.retry_sequence == state.current_sequence) {
        if (state.retry_count < std::numeric_limits<std::uint32_t>::max()) ++state.retry_count;
    } else {
        state.retry_active = true;
        state.retry_sequence = state.current_sequence;
        state.retry_count = 1;
    }
}

// Nothing extracted: the change is retried on the next polls, or committed once retrying cannot
// help.
void nothing_extracted(MonitorState& state, const std::vector<ClipRepresentation>& formats, const std::string& summary,
                       bool owner_listed_nothing) {
    if (!formats.empty()) {
        count_payload_attempt(state);
        if (state.retry_count >= kPayloadRetryLimit) {
            framework::log::warn(kClipboardReaderTarget, fmt::format("[clipboard] no kind extracted after {} retries, giving up. formats={}",
                                              kPayloadRetryLimit, summary));
            commit(state);
            return;
        }
        framework::log::warn(kClipboardReaderTarget, fmt::format("[clipboard] formats present but no readable payload yet ({}/{}) \u2014 will "
                                          "retry next poll. formats={}",
                                          state.retry_count, kPayloadRetryLimit, summary));
        return;
    }
    if (!state.open_failed && owner_listed_nothing) {
        // An owner holds the clipboard: its list may still come (a copy being set up, an answer
        // that went astray), so the change is not taken for an empty clipboard at once.
        count_payload_attempt(state);
        if (state.retry_count < kPayloadRetryLimit) {
            framework::log::info(kClipboardReaderTarget, fmt::format("[clipboard] change detected, the clipboard's owner listed no format yet "
                                              "({}/{}) \u2014 will retry next poll",
                                              state.retry_count, kPayloadRetryLimit));
            return;
        }
    }
    if (!state.open_failed) {
        framework::log::info(kClipboardReaderTarget, "[clipboard] change detected, clipboard is empty \u2014 committing to break the retry loop");
        commit(state);
        return;
    }
    framework::log::warn(kClipboardReaderTarget, "[clipboard] change detected but OpenClipboard failed \u2014 will retry next poll");
}

}  // namespace

std::optional<ClipContent> read_clipboard_change(MonitorState& state, ReaderContext& ctx) {
    if (!change_pending(state, ctx.clipboard)) return std::nullopt;
    if (dropped_as_concealed(state, ctx.clipboard)) return std::nullopt;

    bool owner_listed_nothing = false;
    std::vector<ClipRepresentation> formats = read_all_formats(state, ctx, owner_listed_nothing);
    const std::string summary = platform::formats_summary(formats);
    framework::log::info(kClipboardReaderTarget, fmt::format("[clipboard] change detected, {} formats: {}", formats.size(), summary));

    // A file list wins over everything else.
    if (auto files = read_file_list(ctx)) return finish(state, std::move(*files), std::move(formats));

    std::optional<std::string> text = read_clipboard_text(ctx);
    if (text && text->size() > kMaxTextBytes) {
        framework::log::warn(kClipboardReaderTarget,
                  fmt::format("[clipboard] text too large ({} bytes), dropping change. formats={}", text->size(), summary));
        commit(state);
        return std::nullopt;
    }
    if (text) return finish(state, text_with_its_html(ctx, std::move(*text)), std::move(formats));

    if (auto png = read_picture(ctx, state)) {
        if (png->size() > kMaxImagePngBytes) {
            framework::log::warn(kClipboardReaderTarget,
                      fmt::format("[clipboard] image too large ({} bytes), dropping. formats={}", png->size(), summary));
            commit(state);
            return std::nullopt;
        }
        ClipContent content;
        content.payload = ClipContent::Image{std::move(*png)};
        return finish(state, std::move(content), std::move(formats));
    }

    // HTML alone comes after the picture, so that a browser's image copy stays a picture.
    if (auto html = read_html_alone(ctx)) return finish(state, std::move(*html), std::move(formats));

    nothing_extracted(state, formats, summary, owner_listed_nothing);
    return std::nullopt;
}

}  // namespace nimbrel::clipboard
