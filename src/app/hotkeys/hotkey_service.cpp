#include "app/hotkeys/hotkey_service.hpp"

#include <fmt/format.h>

#include "app/hotkeys/accelerator.hpp"
#include "app/panel/main_panel.hpp"
#include "framework/log.hpp"

namespace nimbrel::app::hotkeys {
namespace {

constexpr std::string_view kHotkeyServiceTarget = "nimbrel_lib";

std::size_t index(HotkeySlot slot) { return static_cast<std::size_t>(slot); }

// The start-up lines of the three capture hotkeys.
struct CaptureLines {
    std::string_view registering;
    std::string_view registered;
    std::string_view failed;
};

std::optional<CaptureLines> capture_lines(HotkeySlot slot) {
    switch (slot) {
        case HotkeySlot::Screenshot:
            return CaptureLines{"[Screenshot] Registering screenshot hotkey: '{}'",
                                "[Screenshot] Hotkey registered successfully", "[Screenshot] Failed to register hotkey: {}"};
        case HotkeySlot::Recording:
            return CaptureLines{"[Recording] Registering recording hotkey: '{}'",
                                "[Recording] Hotkey registered successfully", "[Recording] Failed to register hotkey: {}"};
        case HotkeySlot::ScrollCapture:
            return CaptureLines{"[ScrollCapture] Registering hotkey: '{}'", "[ScrollCapture] Hotkey registered successfully",
                                "[ScrollCapture] Failed to register hotkey: {}"};
        default: return std::nullopt;
    }
}

}  // namespace

std::string_view slot_label(HotkeySlot slot) {
    switch (slot) {
        case HotkeySlot::Main: return "show/hide";
        case HotkeySlot::Screenshot: return "screenshot";
        case HotkeySlot::Recording: return "recording";
        case HotkeySlot::ScrollCapture: return "scroll capture";
        case HotkeySlot::TranslateSelection: return "selection translation";
        case HotkeySlot::TranslateSilent: return "silent translation";
    }
    return "unknown";
}

std::string& slot_text(settings::Settings& settings, HotkeySlot slot) {
    return const_cast<std::string&>(slot_text(static_cast<const settings::Settings&>(settings), slot));
}

const std::string& slot_text(const settings::Settings& settings, HotkeySlot slot) {
    switch (slot) {
        case HotkeySlot::Main: return settings.hotkey;
        case HotkeySlot::Screenshot: return settings.screenshot_hotkey;
        case HotkeySlot::Recording: return settings.recording_hotkey;
        case HotkeySlot::ScrollCapture: return settings.scroll_capture_hotkey;
        case HotkeySlot::TranslateSelection: return settings.translate_selection_hotkey;
        case HotkeySlot::TranslateSilent: return settings.translate_silent_hotkey;
    }
    return settings.hotkey;
}

std::string invalid_hotkey_text(HotkeySlot slot, std::string_view text, std::string_view reason) {
    return fmt::format("Invalid {} hotkey \"{}\": {}", slot_label(slot), text, reason);
}

HotkeyService::HotkeyService(std::shared_ptr<platform::GlobalShortcuts> shortcuts, std::weak_ptr<framework::App> app)
    : shortcuts_(std::move(shortcuts)), app_(std::move(app)) {}

void HotkeyService::set_action(HotkeySlot slot, HotkeyAction action) {
    std::lock_guard g(mutex_);
    actions_[index(slot)] = std::move(action);
}

bool HotkeyService::serves(HotkeySlot slot) const {
    std::lock_guard g(mutex_);
    return static_cast<bool>(actions_[index(slot)]);
}

std::optional<platform::Shortcut> HotkeyService::bound(HotkeySlot slot) const {
    std::lock_guard g(mutex_);
    return bound_[index(slot)];
}

platform::ShortcutHandler HotkeyService::handler_for(HotkeySlot slot) const {
    // The action is copied into the handler: a press never needs this object's locks.
    std::lock_guard g(mutex_);
    return [app = app_, action = actions_[index(slot)]](platform::ShortcutState state) {
        if (state != platform::ShortcutState::Pressed || !action) return;
        if (auto a = app.lock()) action(*a);
    };
}

void HotkeyService::set_bound(HotkeySlot slot, std::optional<platform::Shortcut> shortcut) {
    std::lock_guard g(mutex_);
    bound_[index(slot)] = std::move(shortcut);
}

base::Result<void> HotkeyService::bind(HotkeySlot slot, const platform::Shortcut& shortcut) {
    std::lock_guard changing(change_mutex_);
    if (bound(slot)) return base::failure(fmt::format("the {} hotkey is registered already", slot_label(slot)));
    if (auto registered = shortcuts_->register_shortcut(shortcut, handler_for(slot)); !registered) return registered;
    set_bound(slot, shortcut);
    return {};
}

base::Result<void> HotkeyService::rebind(const std::vector<HotkeyChange>& changes) {
    // The service's calls wait for the main thread, so only the change lock is held across them.
    std::lock_guard changing(change_mutex_);
    std::vector<std::pair<HotkeySlot, platform::Shortcut>> released;
    for (const auto& change : changes) {
        auto current = bound(change.slot);
        if (!current) continue;
        shortcuts_->unregister_shortcut(*current);
        set_bound(change.slot, std::nullopt);
        released.emplace_back(change.slot, *current);
    }
    std::vector<std::pair<HotkeySlot, platform::Shortcut>> added;
    for (const auto& change : changes) {
        if (!change.shortcut) continue;
        auto registered = shortcuts_->register_shortcut(*change.shortcut, handler_for(change.slot));
        if (registered) {
            set_bound(change.slot, change.shortcut);
            added.emplace_back(change.slot, *change.shortcut);
            continue;
        }
        for (const auto& [slot, shortcut] : added) {
            shortcuts_->unregister_shortcut(shortcut);
            set_bound(slot, std::nullopt);
        }
        for (const auto& [slot, shortcut] : released) {
            if (auto restored = shortcuts_->register_shortcut(shortcut, handler_for(slot)); !restored) {
                // Another application took the old combination in the meantime.
                framework::log::warn(kHotkeyServiceTarget, fmt::format("[Hotkey] Could not restore the {} hotkey {}: {}", slot_label(slot),
                                               shortcut.text(), restored.error()));
            } else {
                set_bound(slot, shortcut);
            }
        }
        return registered;
    }
    return {};
}

void register_startup_hotkeys(HotkeyService& service, const settings::Settings& settings) {
    for (auto slot : kHotkeySlots) {
        if (!service.serves(slot)) continue;
        const std::string& text = slot_text(settings, slot);
        if (text.empty()) continue;
        auto lines = capture_lines(slot);
        if (lines) framework::log::info(kHotkeyServiceTarget, fmt::format(fmt::runtime(lines->registering), text));

        auto parsed = parse_accelerator(text);
        std::optional<std::string> error;
        if (!parsed) {
            error = invalid_hotkey_text(slot, text, parsed.error());
        } else {
            if (auto bound = service.bind(slot, *parsed); !bound) error = bound.error();
        }

        if (lines) {
            if (error) {
                framework::log::error(kHotkeyServiceTarget, fmt::format(fmt::runtime(lines->failed), *error));
            } else {
                framework::log::info(kHotkeyServiceTarget, std::string(lines->registered));
            }
        } else if (error && slot == HotkeySlot::Main) {
            // The program runs on without it; the user can pick another combination in the settings.
            framework::log::warn(kHotkeyServiceTarget, fmt::format("[Hotkey] Failed to register the show/hide hotkey '{}': {}", text, *error));
        }
    }
}

void on_main_hotkey(framework::App& app) {
    panel::toggle_window(app, app.platform().global_shortcuts->current_event_time());
}

}  // namespace nimbrel::app::hotkeys
