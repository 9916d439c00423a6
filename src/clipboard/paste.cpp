#include "clipboard/paste.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "clipboard/paste_keys.hpp"
#include "platform/clipboard_formats.hpp"
#include "framework/log.hpp"

namespace nimbrel::clipboard {
namespace {

constexpr const char* kPasteTarget = "nimbrel_lib::paste";
// A target may take further forms of the content after the first; reads this far apart end it.
constexpr std::chrono::milliseconds kPasteReadQuiet{150};
// How long the primary selection's owner may take to give its text before a terminal paste.
constexpr std::chrono::milliseconds kPrimaryReadLimit{300};
// How long a terminal may take to read the lent primary selection.
constexpr std::chrono::milliseconds kPrimaryLendLimit{2000};

// Closes after a failure that has its own error; the close's error is not reported.
void close_quietly(platform::ClipboardWriter& w) { (void)w.finish(); }

}  // namespace

base::Result<void> open_clipboard_for_paste(const platform::Platform& p) {
    std::string error;
    for (int attempt = 1; attempt <= 5; ++attempt) {
        auto opened = p.clipboard_writer->open();
        if (opened) return {};
        error = opened.error();
        if (attempt < 5) p.clock->sleep_for(std::chrono::milliseconds(20));
    }
    return base::failure("OpenClipboard failed after 5 retries: " + error);
}

namespace {

// Opens the clipboard and starts a new, empty content; a clipboard that cannot be emptied is
// closed again.
base::Result<void> open_empty_clipboard(const platform::Platform& p) {
    if (auto opened = open_clipboard_for_paste(p); !opened) return opened;
    if (auto emptied = p.clipboard_writer->empty(); !emptied) {
        close_quietly(*p.clipboard_writer);
        return base::failure("EmptyClipboard failed: " + emptied.error());
    }
    return {};
}

}  // namespace

base::Result<void> write_text_to_clipboard(const platform::Platform& p, ClipboardState& state, const std::string& text) {
    auto& w = *p.clipboard_writer;
    if (auto opened = open_clipboard_for_paste(p); !opened) {
        framework::log::error(kPasteTarget, fmt::format("[Translate] write_text_to_clipboard: cannot open clipboard ({})", opened.error()));
        return opened;
    }
    (void)w.empty();  // a failure here leaves the old content, which the write replaces
    if (!w.set_text(text)) {
        close_quietly(w);
        return base::failure("SetClipboardData(CF_UNICODETEXT) failed");
    }
    state.raise_self_write_count();
    if (auto written = w.finish(); !written) {
        state.undo_self_write_count();
        framework::log::error(kPasteTarget, fmt::format("[Translate] write_text_to_clipboard: write failed ({})", written.error()));
        return written;
    }
    return {};
}

base::Result<void> write_representations(const platform::Platform& p, const std::vector<ClipRepresentation>& formats,
                                         bool only_these) {
    if (formats.empty()) return base::failure("No representations to write");
    auto& w = *p.clipboard_writer;
    if (auto opened = open_empty_clipboard(p); !opened) return opened;
    if (only_these) w.publish_only_set_formats();
    for (const auto& f : formats) {
        // A format this desktop cannot carry is skipped; the others still go.
        (void)w.set_format(f.name, f.data);
    }
    return w.finish();
}

base::Result<ClipboardSnapshot> save_clipboard(const platform::Platform& p) {
    auto& w = *p.clipboard_writer;
    if (auto opened = open_clipboard_for_paste(p); !opened) {
        framework::log::error(kPasteTarget, fmt::format("[Translate] save_clipboard: cannot open clipboard ({}); aborting to "
                                           "preserve user's previous clipboard",
                                           opened.error()));
        return base::failure("save_clipboard: cannot open clipboard: " + opened.error());
    }
    ClipboardSnapshot snapshot;
    for (auto& f : w.formats(platform::kMaxFormatBytes)) {
        if (platform::is_skipped_clipboard_format(f.name)) continue;
        if (f.size == 0) continue;
        if (f.size > platform::kMaxFormatBytes) {
            framework::log::warn(kPasteTarget, fmt::format("[Translate] save_clipboard: skipping format '{}' ({}) \u2014 implausible "
                                              "size {} bytes (cap {} bytes)",
                                              f.name, f.id, f.size, platform::kMaxFormatBytes));
            continue;
        }
        snapshot.push_back(ClipRepresentation{std::move(f.name), std::move(f.data)});
    }
    close_quietly(w);
    return snapshot;
}

void restore_clipboard(const platform::Platform& p, ClipboardState& state, const ClipboardSnapshot& snapshot) {
    if (snapshot.empty()) return;
    state.raise_self_write_count();
    // The user's clipboard comes back as it was: its own formats, nothing added.
    if (auto written = write_representations(p, snapshot, /*only_these=*/true); !written) {
        state.undo_self_write_count();
        framework::log::warn(kPasteTarget, fmt::format("[Translate] restore_clipboard write failed: {}", written.error()));
    }
}

base::Result<void> write_file_list_to_clipboard(const platform::Platform& p, const std::string& paths) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos <= paths.size()) {
        auto nl = paths.find('\n', pos);
        std::string line = paths.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? paths.size() + 1 : nl + 1;
        if (line.find_first_not_of(" \t\r\v\f") == std::string::npos) continue;
        lines.push_back(std::move(line));
    }
    if (lines.empty()) return base::failure("No file paths");
    auto& w = *p.clipboard_writer;
    if (auto opened = open_empty_clipboard(p); !opened) return opened;
    if (!w.set_file_list(lines)) {
        close_quietly(w);
        return base::failure("SetClipboardData(CF_HDROP) failed");
    }
    return w.finish();
}

HeldModifiers held_modifier_keys(const platform::Platform& p) {
    HeldModifiers held{};
    for (std::size_t i = 0; i < kModifierKeys.size(); ++i) held[i] = p.keyboard->is_key_down(kModifierKeys[i].key);
    return held;
}

std::vector<KeyStroke> build_shortcut_inputs(const HeldModifiers& held, std::uint16_t key, std::uint16_t modifier) {
    std::vector<KeyStroke> strokes;
    for (std::size_t i = 0; i < kModifierKeys.size(); ++i) {
        if (held[i]) strokes.push_back(KeyStroke{kModifierKeys[i].key, false, kModifierKeys[i].extended});
    }
    strokes.push_back(KeyStroke{modifier, true, false});
    strokes.push_back(KeyStroke{key, true, false});
    strokes.push_back(KeyStroke{key, false, false});
    strokes.push_back(KeyStroke{modifier, false, false});
    return strokes;
}

bool send_inputs(const platform::Platform& p, const std::vector<KeyStroke>& strokes) {
    std::size_t inserted = p.keyboard->send(strokes);
    if (inserted != strokes.size()) {
        framework::log::error(kPasteTarget, fmt::format("[Paste] SendInput inserted {}/{} events", inserted, strokes.size()));
        return false;
    }
    return true;
}

bool wait_for_paste_read(platform::ClipboardWriter& writer, std::uint32_t reader_pid, std::uint64_t seen,
                         std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    };
    auto reads = writer.wait_for_content_read(reader_pid, seen, limit).value_or(seen);
    if (reads == seen) return false;
    while (left().count() > 0) {
        seen = reads;
        reads = writer.wait_for_content_read(reader_pid, seen, std::min(kPasteReadQuiet, left())).value_or(seen);
        if (reads == seen) break;
    }
    return true;
}

namespace {

// Shift+Insert into a terminal, with the clipboard's content lent to the primary selection that
// the terminal pastes, until the terminal has read it.
bool paste_into_terminal(const platform::Platform& p, platform::NativeWindow window, const HeldModifiers& held) {
    auto& writer = *p.clipboard_writer;
    const auto previous = p.selections ? p.selections->read_primary_text(kPrimaryReadLimit) : std::nullopt;
    const bool lent = writer.lend_to_primary();
    const auto pid = p.desktop_windows->window_process_id(window);
    const auto reads = writer.content_reads(pid);
    const bool sent = send_inputs(p, build_shortcut_inputs(held, platform::vk::kInsert, platform::vk::kLeftShift));
    if (!lent) return sent;
    if (sent && reads) {
        if (!wait_for_paste_read(writer, pid, *reads, kPrimaryLendLimit)) {
            framework::log::warn(kPasteTarget, "[Paste] the terminal did not read the primary selection within 2 s");
        }
    } else if (sent) {
        p.clock->sleep_for(kPasteReadQuiet);
    }
    writer.end_primary_lend(previous);
    return sent;
}

}  // namespace

bool simulate_paste(const platform::Platform& p) {
    const auto window = p.desktop_windows->foreground_window();
    const auto keys = window != 0 ? paste_keys_for(p.desktop_windows->window_class(window)) : PasteKeys::ControlV;
    const auto held = held_modifier_keys(p);
    if (keys == PasteKeys::ShiftInsert) return paste_into_terminal(p, window, held);
    return send_inputs(p, build_shortcut_inputs(held, platform::vk::kV));
}

bool simulate_copy(const platform::Platform& p) {
    return send_inputs(p, build_shortcut_inputs(held_modifier_keys(p), platform::vk::kC));
}

std::uint32_t remember_previous_app(const platform::Platform& p, ClipboardState& state) {
    auto window = p.desktop_windows->foreground_window();
    std::uint32_t pid = window != 0 ? p.desktop_windows->window_process_id(window) : 0;
    state.set_previous_app(PreviousApp{window, pid});
    return pid;
}

void activate_previous_app(const platform::Platform& p, const ClipboardState& state) {
    auto window = state.previous_app().window;
    if (window == 0 || !p.desktop_windows->window_exists(window)) return;
    p.desktop_windows->activate_window(window);
}

std::optional<std::string> previous_app_name(const platform::Platform& p, const ClipboardState& state) {
    auto window = state.previous_app().window;
    if (window == 0 || !p.desktop_windows->window_exists(window)) return std::nullopt;
    auto pid = p.desktop_windows->window_process_id(window);
    if (pid == 0) return std::nullopt;
    auto image = p.desktop_windows->process_image_path(pid);
    if (!image) return std::nullopt;
    auto stem = std::filesystem::path(*image).stem().string();
    if (stem.empty()) return std::nullopt;
    return stem;
}

bool previous_app_is_alive(const platform::Platform& p, const ClipboardState& state) {
    auto [window, pid] = state.previous_app();
    if (window == 0) return false;
    if (pid != 0) {
        return p.desktop_windows->window_exists(window) && p.desktop_windows->window_process_id(window) == pid;
    }
    framework::log::warn(kPasteTarget, "[Translate] previous_app_is_alive: no PID stored, HWND-only fallback");
    return p.desktop_windows->window_exists(window);
}

bool previous_app_is_foreground(const platform::Platform& p, const ClipboardState& state) {
    auto [window, pid] = state.previous_app();
    if (window == 0) return false;
    if (p.desktop_windows->foreground_window() != window) return false;
    if (pid == 0) return true;
    auto now = p.desktop_windows->window_process_id(window);
    return now != 0 && now == pid;
}

namespace {

template <class R>
std::future<R> on_blocking_pool(framework::App& app, std::function<R(const platform::Platform&)> job) {
    auto promise = std::make_shared<std::promise<R>>();
    auto result = promise->get_future();
    auto keep = app.shared_from_this();
    app.spawn_blocking([keep, promise, job = std::move(job)] {
        if constexpr (std::is_void_v<R>) {
            job(keep->platform());
            promise->set_value();
        } else {
            promise->set_value(job(keep->platform()));
        }
    });
    return result;
}

}  // namespace

std::future<base::Result<ClipboardSnapshot>> save_clipboard_task(framework::App& app) {
    return on_blocking_pool<base::Result<ClipboardSnapshot>>(app, save_clipboard);
}

std::future<bool> simulate_paste_task(framework::App& app) { return on_blocking_pool<bool>(app, simulate_paste); }

std::future<void> activate_previous_app_task(framework::App& app) {
    auto& state = clipboard_state(app);
    return on_blocking_pool<void>(app, [&state](const platform::Platform& p) { activate_previous_app(p, state); });
}

}  // namespace nimbrel::clipboard
