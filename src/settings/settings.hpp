#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/locked.hpp"

namespace nimbrel::settings {

// The user's preferences: one record for the whole program, stored as settings.json. The
// field order is the file's key order and the order of the array form.
struct Settings {
    std::string hotkey;
    std::uint64_t max_clips = 500;
    std::vector<std::string> ignored_apps;
    std::string screenshot_hotkey;
    std::uint32_t font_size = 12;
    std::string recording_hotkey;
    std::string scroll_capture_hotkey;
    bool sync_enabled = false;
    std::string client_id;
    bool tray_only = false;
    bool show_on_copy = false;
    std::string translate_model;
    std::string translate_prompt;
    std::string translate_first_language;
    std::string translate_second_language;
    std::string translate_selection_hotkey;
    std::string translate_silent_hotkey;
    std::string language;
    std::map<std::string, std::pair<std::int32_t, std::int32_t>> translate_popup_positions;
    std::optional<std::string> last_save_dir;

    bool operator==(const Settings&) const = default;
};

// The record as shared state: every reader and writer goes through its one lock.
using SettingsState = framework::Locked<Settings>;

extern const char* const kDefaultHotkey;
extern const char* const kDefaultTranslateModel;
const std::vector<std::string>& default_ignored_apps();
const std::string& default_translate_prompt();

// A random version-4 UUID in lower-case 8-4-4-4-12 form.
std::string new_client_id();

// Every field at its default, the seven default ignored applications and a new client id.
Settings default_settings();

}  // namespace nimbrel::settings
