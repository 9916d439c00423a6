#include "app/settings_commands/settings_commands.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>

#include "framework/command_context.hpp"
#include "platform/app_folders.hpp"
#include "app/hotkeys/accelerator.hpp"
#include "app/hotkeys/hotkey_service.hpp"
#include "app/language_commands/language_commands.hpp"
#include "settings/settings_file.hpp"
#include "framework/log.hpp"

namespace nimbrel::app {
namespace {

using hotkeys::HotkeySlot;
using hotkeys::kHotkeySlots;

constexpr std::size_t kSlotCount = kHotkeySlots.size();

// One save at a time from the first read to the last hotkey: a save that has to put the old
// hotkeys back must not undo what a later save stored. One per App, made on first use.
struct SettingsSaveGate {
    std::mutex mutex;
};

std::array<std::optional<std::string>, kSlotCount> given_hotkeys(const SaveSettingsArgs& a) {
    return {a.hotkey, a.screenshot_hotkey, a.recording_hotkey, a.scroll_capture_hotkey, a.translate_selection_hotkey,
            a.translate_silent_hotkey};
}

}  // namespace

void save_settings(framework::App& app, settings::SettingsState& state, const SaveSettingsArgs& args) {
    // Pruning to 0 would delete every unpinned clip, the one just copied included.
    if (args.max_clips == 0) throw framework::CommandError("The history limit must be at least 1 clip");

    const auto gate = app.state().get_or_make<SettingsSaveGate>();
    std::lock_guard one_save(gate->mutex);
    const auto given = given_hotkeys(args);
    std::array<std::string, kSlotCount> old_texts;
    std::array<std::optional<platform::Shortcut>, kSlotCount> shortcuts;
    std::array<bool, kSlotCount> changed{};
    std::filesystem::path folder;
    bool language_changed = false;
    std::string language;
    {
        auto settings = state.lock();
        // Every changed hotkey text must be a hotkey before anything is stored.
        for (std::size_t i = 0; i < kSlotCount; ++i) {
            old_texts[i] = hotkeys::slot_text(*settings, kHotkeySlots[i]);
            if (!given[i] || *given[i] == old_texts[i]) continue;
            changed[i] = true;
            if (given[i]->empty()) continue;
            auto parsed = hotkeys::parse_accelerator(*given[i]);
            if (!parsed) {
                throw framework::CommandError(hotkeys::invalid_hotkey_text(kHotkeySlots[i], *given[i], parsed.error()));
            }
            shortcuts[i] = std::move(*parsed);
        }

        // The form goes into a copy; the shared record takes it only once settings.json holds it,
        // so a failed write changes nothing that readers (the clipboard monitor's history limit,
        // the panel, get_settings) or the hotkeys see.
        settings::Settings next = *settings;
        for (std::size_t i = 0; i < kSlotCount; ++i) {
            if (given[i]) hotkeys::slot_text(next, kHotkeySlots[i]) = *given[i];
        }
        next.max_clips = args.max_clips;
        if (args.ignored_apps) next.ignored_apps = *args.ignored_apps;
        if (args.font_size) next.font_size = std::clamp<std::uint32_t>(*args.font_size, 10, 20);
        if (args.tray_only) next.tray_only = *args.tray_only;
        if (args.show_on_copy) next.show_on_copy = *args.show_on_copy;
        if (args.translate_model) next.translate_model = *args.translate_model;
        if (args.translate_prompt) next.translate_prompt = *args.translate_prompt;
        if (args.translate_first_language) next.translate_first_language = *args.translate_first_language;
        if (args.translate_second_language) next.translate_second_language = *args.translate_second_language;
        if (args.language) {
            language_changed = *args.language != next.language;
            next.language = *args.language;
        }

        auto roaming = platform::roaming_data_folder(*app.platform().env);
        if (!roaming) throw framework::CommandError("unknown path: neither XDG_DATA_HOME nor HOME is set");
        folder = *roaming;
        if (auto saved = settings::save_settings_file(next, folder); !saved) throw framework::CommandError(saved.error());
        *settings = std::move(next);
        language = settings->language;
    }

    // The native texts follow a new language, then the pages hear of it.
    if (language_changed) switch_language(app, language);

    // Only hotkeys whose feature is part of the program are registered; the others are stored.
    auto service = app.state().try_get<hotkeys::HotkeyService>();
    if (!service) return;
    std::vector<hotkeys::HotkeyChange> changes;
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        if (changed[i] && service->serves(kHotkeySlots[i])) changes.push_back({kHotkeySlots[i], shortcuts[i]});
    }
    if (changes.empty()) return;
    auto rebound = service->rebind(changes);
    if (rebound) return;

    // The old combinations are live again: the record and the file say so too.
    auto settings = state.lock();
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        if (changed[i]) hotkeys::slot_text(*settings, kHotkeySlots[i]) = old_texts[i];
    }
    if (auto saved = settings::save_settings_file(*settings, folder); !saved) {
        framework::log::warn("nimbrel_lib", fmt::format("[Settings] Could not write the restored hotkeys: {}", saved.error()));
    }
    throw framework::CommandError(rebound.error());
}

nlohmann::ordered_json cmd_get_settings(framework::CommandContext& ctx) {
    auto state = ctx.state<settings::SettingsState>("state");
    return settings::settings_to_json(state->snapshot());
}

nlohmann::json cmd_save_settings(framework::CommandContext& ctx) {
    auto state = ctx.state<settings::SettingsState>("state");
    SaveSettingsArgs a;
    a.hotkey = ctx.arg<std::string>("hotkey");
    a.max_clips = ctx.arg<std::uint64_t>("maxClips");
    a.ignored_apps = ctx.optional_arg<std::vector<std::string>>("ignoredApps");
    a.font_size = ctx.optional_arg<std::uint32_t>("fontSize");
    a.screenshot_hotkey = ctx.optional_arg<std::string>("screenshotHotkey");
    a.recording_hotkey = ctx.optional_arg<std::string>("recordingHotkey");
    a.scroll_capture_hotkey = ctx.optional_arg<std::string>("scrollCaptureHotkey");
    a.tray_only = ctx.optional_arg<bool>("trayOnly");
    a.show_on_copy = ctx.optional_arg<bool>("showOnCopy");
    a.translate_model = ctx.optional_arg<std::string>("translateModel");
    a.translate_prompt = ctx.optional_arg<std::string>("translatePrompt");
    a.translate_first_language = ctx.optional_arg<std::string>("translateFirstLanguage");
    a.translate_second_language = ctx.optional_arg<std::string>("translateSecondLanguage");
    a.translate_selection_hotkey = ctx.optional_arg<std::string>("translateSelectionHotkey");
    a.translate_silent_hotkey = ctx.optional_arg<std::string>("translateSilentHotkey");
    a.language = ctx.optional_arg<std::string>("language");
    save_settings(ctx.app(), *state, a);
    return nullptr;
}

}  // namespace nimbrel::app
