#include "translate/selection.hpp"

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "clipboard/clipboard_state.hpp"
#include "clipboard/paste.hpp"
#include "framework/log.hpp"
#include "translate/languages.hpp"

namespace nimbrel::translate {
namespace {

constexpr const char* kSelectionTarget = "nimbrel_lib::translate";
constexpr auto kCopyDeadline = std::chrono::milliseconds(300);
constexpr auto kHotkeyReleaseWait = std::chrono::seconds(1);

std::optional<std::string> visible_only(std::optional<std::string> text) {
    if (text && has_visible_text(*text)) return text;
    return std::nullopt;
}

// The hotkey that started the capture may still be held. On X11 the hotkey's key grab gives this
// program every key until that key is let go, the Ctrl+C it sends included, so the copy waits for
// the release, for a while at most; modifiers still held are released by the copy itself.
void wait_for_hotkey_release(platform::KeyboardInput& keyboard) {
    const auto deadline = std::chrono::steady_clock::now() + kHotkeyReleaseWait;
    while (keyboard.non_modifier_key_down()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            framework::log::info(kSelectionTarget, "[Selection/x11] a key is still held after 1 s; sending Ctrl+C anyway");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

void settle_self_writes(clipboard::ClipboardState& state) {
    const auto pending = state.self_write_count();
    if (pending > 0) state.subtract_self_write_count(pending);
}

Capture get_selected_text(const platform::Platform& p, clipboard::ClipboardState& state) {
    auto* selections = p.selections.get();
    const auto front = p.desktop_windows->foreground_window();
    const auto front_pid = front != 0 ? p.desktop_windows->window_process_id(front) : 0;
    if (selections && front_pid != 0 && selections->primary_owner_pid() == front_pid) {
        framework::log::debug(kSelectionTarget, "[Selection/x11] reading the primary selection of the application in front");
        return {visible_only(selections->read_primary_text(kCopyDeadline)), CaptureRoute::Primary};
    }

    wait_for_hotkey_release(*p.keyboard);
    auto snapshot = clipboard::save_clipboard(p);
    if (!snapshot) {
        framework::log::warn(kSelectionTarget, fmt::format("[Selection/x11] aborting Ctrl+C round-trip \u2014 clipboard snapshot failed ({}); "
                                       "user's clipboard preserved",
                                       snapshot.error()));
        return {};
    }
    // Until the user's clipboard is back, the copy the application in front makes is the
    // program's, not the user's: the history does not read it.
    struct ExchangeHold {
        clipboard::ClipboardState& state;
        explicit ExchangeHold(clipboard::ClipboardState& s) : state(s) { state.begin_copy_exchange(); }
        ~ExchangeHold() { state.end_copy_exchange(); }
        ExchangeHold(const ExchangeHold&) = delete;
        ExchangeHold& operator=(const ExchangeHold&) = delete;
    } hold(state);
    const auto before = selections ? selections->clipboard_changes() : 0;
    state.raise_self_write_count();
    std::optional<std::string> text;
    bool changed = false;
    if (clipboard::simulate_copy(p) && selections) {
        const auto deadline = std::chrono::steady_clock::now() + kCopyDeadline;
        for (;;) {
            if (selections->clipboard_changes() != before) {
                changed = true;
                text = selections->read_clipboard_text(kCopyDeadline);
                break;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            selections->wait_for_clipboard_change(std::min(left, std::chrono::milliseconds(5)));
        }
    }
    if (!changed) {
        framework::log::info(kSelectionTarget, "[Selection/x11] Ctrl+C produced no clipboard change within 300ms");
        // Nothing was written: the raise is taken back so the user's next copy is recorded.
        state.undo_self_write_count();
    }
    const auto& saved = *snapshot;
    if (changed && !saved.empty()) clipboard::restore_clipboard(p, state, saved);
    settle_self_writes(state);
    return {visible_only(std::move(text)), CaptureRoute::CopyExchange};
}

}  // namespace nimbrel::translate
