#pragma once
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "settings/settings.hpp"
#include "framework/app.hpp"
#include "platform/global_shortcuts.hpp"

namespace nimbrel::app::hotkeys {

// The six hotkeys of the settings record.
enum class HotkeySlot : std::size_t { Main, Screenshot, Recording, ScrollCapture, TranslateSelection, TranslateSilent };

inline constexpr std::array<HotkeySlot, 6> kHotkeySlots = {HotkeySlot::Main,          HotkeySlot::Screenshot,
                                                           HotkeySlot::Recording,     HotkeySlot::ScrollCapture,
                                                           HotkeySlot::TranslateSelection, HotkeySlot::TranslateSilent};

// The slot's name in texts for the user: "show/hide", "screenshot", ...
std::string_view slot_label(HotkeySlot slot);
// The settings field that holds the slot's hotkey text.
std::string& slot_text(settings::Settings& settings, HotkeySlot slot);
const std::string& slot_text(const settings::Settings& settings, HotkeySlot slot);

// "Invalid screenshot hotkey "Ctrl+Foo": unknown key "Foo"".
std::string invalid_hotkey_text(HotkeySlot slot, std::string_view text, std::string_view reason);

// What a press of a slot's hotkey does; runs on the main thread and must not block it.
using HotkeyAction = std::function<void(framework::App&)>;

// A slot's new shortcut; none turns the hotkey off.
struct HotkeyChange {
    HotkeySlot slot;
    std::optional<platform::Shortcut> shortcut;
};

// The program's hotkeys over the global-shortcut service: which feature serves each slot and
// which shortcut each slot holds now. A slot without an action (its feature is not part of the
// program yet) is never registered. Managed state, registered by set-up.
class HotkeyService {
public:
    HotkeyService(std::shared_ptr<platform::GlobalShortcuts> shortcuts, std::weak_ptr<framework::App> app);

    // The feature behind the slot; its action runs on every press (releases do nothing).
    void set_action(HotkeySlot slot, HotkeyAction action);
    bool serves(HotkeySlot slot) const;
    std::optional<platform::Shortcut> bound(HotkeySlot slot) const;

    // Registers the shortcut for a slot that holds none; fails with the service's text.
    base::Result<void> bind(HotkeySlot slot, const platform::Shortcut& shortcut);

    // Moves every slot of the list to its new shortcut, all or nothing: the old shortcuts are
    // released first (so two slots may swap), then the new ones registered; when one cannot be
    // registered, the new ones are released again, the old ones restored and the service's text
    // returned as the failure.
    base::Result<void> rebind(const std::vector<HotkeyChange>& changes);

private:
    platform::ShortcutHandler handler_for(HotkeySlot slot) const;
    void set_bound(HotkeySlot slot, std::optional<platform::Shortcut> shortcut);

    std::shared_ptr<platform::GlobalShortcuts> shortcuts_;
    std::weak_ptr<framework::App> app_;
    std::mutex change_mutex_;    // one bind or rebind at a time
    mutable std::mutex mutex_;   // the two tables; never held across a call of the service
    std::array<HotkeyAction, kHotkeySlots.size()> actions_;
    std::array<std::optional<platform::Shortcut>, kHotkeySlots.size()> bound_;
};

// Registers the hotkeys of the settings record at start, for the slots that have a feature,
// with the start-up log lines of each: none for the show/hide hotkey (a failure gets a warning),
// "Registering" and then "registered successfully" or "Failed to register hotkey" for the three
// capture hotkeys, nothing at all for the two translation hotkeys. Empty texts are skipped
// without a line.
void register_startup_hotkeys(HotkeyService& service, const settings::Settings& settings);

// The show/hide hotkey's action: toggles the main panel, presented with the key press's time so
// that the window manager gives it the focus.
void on_main_hotkey(framework::App& app);

}  // namespace nimbrel::app::hotkeys
