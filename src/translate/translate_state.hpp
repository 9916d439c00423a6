#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "framework/app.hpp"
#include "translate/guards.hpp"

namespace nimbrel::translate {

// A popup position dragged to and not yet written to the settings, by monitor key.
struct PendingPopupPosition {
    std::string key;
    std::int32_t x = 0, y = 0;
};

// A position the program moved the popup to, and when (ms_since_start()).
struct OwnPopupPlacement {
    std::int32_t x = 0, y = 0;
    std::int64_t since_ms = 0;
};

// The popup window's own bookkeeping.
struct PopupState {
    // Set by the page once it listens; cleared when a new window is built.
    std::atomic<bool> ready{false};
    // The page's pin: a pinned popup stays open when it loses the focus.
    std::atomic<bool> pinned{false};
    std::mutex pending_mutex;
    std::optional<PendingPopupPosition> pending;
    // Under pending_mutex: the placement on its way, until the window reports it.
    std::optional<OwnPopupPlacement> placing;
    std::atomic<bool> persist_scheduled{false};
    // ms_since_start() of the last hide; -1: never hidden.
    std::atomic<std::int64_t> last_hide_ms{-1};
    std::mutex size_mutex;
    std::pair<long, long> size{0, 0};
};

// What the translation flows share across threads. One object per App (see translate_state()),
// so each App, and each test, starts from nothing.
struct TranslateState {
    // Moves on whenever a newer translation starts or the popup hides; a stream is current while
    // the counter still holds its id.
    std::atomic<std::uint64_t> stream_generation{0};
    // Moves on with every HUD state shown; a HUD timer that finds it moved leaves the HUD alone.
    std::atomic<std::uint64_t> hud_generation{0};
    // Held while a hotkey flow or a replace runs.
    InFlight in_flight;
    PopupState popup;
};

// The App's translation state, made on first use.
TranslateState& translate_state(framework::App& app);

// The one-operation flag for a scope, or nothing when another operation holds it.
std::optional<InFlightGuard> hold_in_flight(framework::App& app);

}  // namespace nimbrel::translate
