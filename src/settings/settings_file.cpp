#include "settings/settings_file.hpp"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "base/atomic_write_file.hpp"
#include "base/sanitize.hpp"
#include "settings/translate_prompt_migration.hpp"
#include "base/strict_json.hpp"
#include "framework/log.hpp"

namespace nimbrel::settings {
namespace {

using json = nlohmann::json;

struct ParseFail {};

std::string take_string(const json& v) {
    if (!v.is_string()) throw ParseFail{};
    return v.get<std::string>();
}
bool take_bool(const json& v) {
    if (!v.is_boolean()) throw ParseFail{};
    return v.get<bool>();
}
std::uint64_t take_u64(const json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    throw ParseFail{};
}
std::uint32_t take_u32(const json& v) {
    auto u = take_u64(v);
    if (u > 0xFFFFFFFFull) throw ParseFail{};
    return static_cast<std::uint32_t>(u);
}
std::int32_t take_i32(const json& v) {
    std::int64_t s = 0;
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > 0x7FFFFFFFull) throw ParseFail{};
        s = static_cast<std::int64_t>(u);
    } else if (v.is_number_integer()) {
        s = v.get<std::int64_t>();
    } else {
        throw ParseFail{};
    }
    if (s < INT32_MIN || s > INT32_MAX) throw ParseFail{};
    return static_cast<std::int32_t>(s);
}
std::vector<std::string> take_string_list(const json& v) {
    if (!v.is_array()) throw ParseFail{};
    std::vector<std::string> out;
    for (const auto& item : v) out.push_back(take_string(item));
    return out;
}
std::map<std::string, std::pair<std::int32_t, std::int32_t>> take_positions(const json& v) {
    if (!v.is_object()) throw ParseFail{};
    std::map<std::string, std::pair<std::int32_t, std::int32_t>> out;
    for (auto it = v.begin(); it != v.end(); ++it) {
        const json& pair = it.value();
        if (!pair.is_array() || pair.size() != 2) throw ParseFail{};
        out[it.key()] = {take_i32(pair[0]), take_i32(pair[1])};
    }
    return out;
}
std::optional<std::string> take_optional_string(const json& v) {
    if (v.is_null()) return std::nullopt;
    return take_string(v);
}

// The 20 fields in declared order; the array form takes its elements in this order.
constexpr std::array<const char*, 20> kKeys = {
    "hotkey",
    "max_clips",
    "ignored_apps",
    "screenshot_hotkey",
    "font_size",
    "recording_hotkey",
    "scroll_capture_hotkey",
    "sync_enabled",
    "client_id",
    "tray_only",
    "show_on_copy",
    "translate_model",
    "translate_prompt",
    "translate_first_language",
    "translate_second_language",
    "translate_selection_hotkey",
    "translate_silent_hotkey",
    "language",
    "translate_popup_positions",
    "last_save_dir",
};

void apply_field(Settings& s, std::size_t index, const json& v) {
    switch (index) {
        case 0: s.hotkey = take_string(v); break;
        case 1: s.max_clips = take_u64(v); break;
        case 2: s.ignored_apps = take_string_list(v); break;
        case 3: s.screenshot_hotkey = take_string(v); break;
        case 4: s.font_size = take_u32(v); break;
        case 5: s.recording_hotkey = take_string(v); break;
        case 6: s.scroll_capture_hotkey = take_string(v); break;
        case 7: s.sync_enabled = take_bool(v); break;
        case 8: s.client_id = take_string(v); break;
        case 9: s.tray_only = take_bool(v); break;
        case 10: s.show_on_copy = take_bool(v); break;
        case 11: s.translate_model = take_string(v); break;
        case 12: s.translate_prompt = take_string(v); break;
        case 13: s.translate_first_language = take_string(v); break;
        case 14: s.translate_second_language = take_string(v); break;
        case 15: s.translate_selection_hotkey = take_string(v); break;
        case 16: s.translate_silent_hotkey = take_string(v); break;
        case 17: s.language = take_string(v); break;
        case 18: s.translate_popup_positions = take_positions(v); break;
        case 19: s.last_save_dir = take_optional_string(v); break;
        default: throw ParseFail{};
    }
}

// Defaults for the fields a file leaves out: like default_settings, except that a missing
// ignored_apps list is empty.
Settings file_defaults() {
    Settings s = default_settings();
    s.ignored_apps.clear();
    return s;
}

std::string utc_stamp_now() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

// What reading settings.json found.
struct SettingsBytes {
    enum class Kind { Read, Missing, NotAFile, Unreadable } kind = Kind::Missing;
    std::string bytes;      // Read
    std::string what;       // NotAFile: what it is instead
    std::string error;      // Unreadable: the system's text
};

// Opens settings.json only as a regular file and never blocks: a FIFO, socket or device in its
// place is reported instead of read.
SettingsBytes read_settings_bytes(const std::filesystem::path& path) {
    SettingsBytes out;
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) return out;
        out.kind = SettingsBytes::Kind::Unreadable;
        out.error = std::strerror(errno);
        return out;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        out.kind = SettingsBytes::Kind::NotAFile;
        out.what = S_ISDIR(st.st_mode) ? "a folder" : S_ISFIFO(st.st_mode) ? "a named pipe" : "not a regular file";
        ::close(fd);
        return out;
    }
    char buf[8192];
    for (;;) {
        auto n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            out.kind = SettingsBytes::Kind::Unreadable;
            out.error = std::strerror(errno);
            ::close(fd);
            return out;
        }
        if (n == 0) break;
        out.bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    out.kind = SettingsBytes::Kind::Read;
    return out;
}

// A settings.json that cannot be read still holds the user's values: it is moved aside, where the
// next save cannot overwrite it.
void move_unreadable_aside(const std::filesystem::path& folder, const std::string& error) {
    auto target = folder / ("settings.json.unreadable-" + utc_stamp_now());
    if (::rename((folder / "settings.json").c_str(), target.c_str()) != 0) {
        framework::log::warn("nimbrel_lib::settings", "[Settings] settings.json could not be read (" + error +
                                               ") nor moved aside (" + std::strerror(errno) + "); using defaults");
        return;
    }
    framework::log::warn("nimbrel_lib::settings", "[Settings] settings.json could not be read (" + error + "); moved it to " +
                                           target.string() + " and using defaults");
}

// Keeps one copy of a settings file that did not parse; no new copy while one with the same
// bytes exists.
void keep_corrupt_copy(const std::filesystem::path& folder, const std::string& bytes) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        if (name.rfind("settings.json.corrupt-", 0) != 0) continue;
        auto existing = read_settings_bytes(it->path());
        if (existing.kind == SettingsBytes::Kind::Read && existing.bytes == bytes) return;
    }
    auto target = folder / ("settings.json.corrupt-" + utc_stamp_now());
    // 0600 like settings.json itself.
    if (!base::atomic_write_file(target, bytes)) {
        framework::log::warn("nimbrel_lib::settings", "[Settings] settings.json did not parse and could not be copied to " +
                                               target.string() + "; using defaults");
        return;
    }
    framework::log::warn("nimbrel_lib::settings", "[Settings] settings.json did not parse; kept a copy at " + target.string() +
                                           " and using defaults");
}

}  // namespace

std::optional<Settings> parse_settings_text(std::string_view text) {
    if (!base::is_valid_utf8(text)) return std::nullopt;
    // A repeated top-level key is an error; translate_popup_positions keeps a repeated key's last value.
    auto parsed = base::parse_strict_json(text);
    if (!parsed) return std::nullopt;
    const json& root = *parsed;

    try {
        Settings s = file_defaults();
        if (root.is_object()) {
            if (!root.contains("hotkey") || !root.contains("max_clips")) return std::nullopt;
            if (root.contains("translate_first_language") && root.contains("translate_target_language")) {
                return std::nullopt;
            }
            for (auto it = root.begin(); it != root.end(); ++it) {
                const std::string& key = it.key();
                std::size_t index = kKeys.size();
                for (std::size_t i = 0; i < kKeys.size(); ++i) {
                    if (key == kKeys[i]) index = i;
                }
                if (key == "translate_target_language") index = 13;
                if (index == kKeys.size()) continue;  // unknown keys are skipped
                if (it.value().is_null() && index != 19) return std::nullopt;
                apply_field(s, index, it.value());
            }
        } else if (root.is_array()) {
            if (root.size() < 2 || root.size() > kKeys.size()) return std::nullopt;
            for (std::size_t i = 0; i < root.size(); ++i) {
                if (root[i].is_null() && i != 19) return std::nullopt;
                apply_field(s, i, root[i]);
            }
        } else {
            return std::nullopt;
        }
        return s;
    } catch (const ParseFail&) {
        return std::nullopt;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

Settings load_settings(const std::filesystem::path& folder) {
    auto path = folder / "settings.json";
    Settings result;
    auto found = read_settings_bytes(path);
    switch (found.kind) {
        case SettingsBytes::Kind::Read:
            if (auto parsed = parse_settings_text(found.bytes)) {
                result = std::move(*parsed);
            } else {
                keep_corrupt_copy(folder, found.bytes);
                result = default_settings();
            }
            break;
        case SettingsBytes::Kind::Missing: result = default_settings(); break;
        case SettingsBytes::Kind::NotAFile:
            // Nothing to keep; saving fails while a folder is in the way, and says so.
            framework::log::warn("nimbrel_lib::settings", "[Settings] " + path.string() + " is " + found.what +
                                                   ", not a settings file; using defaults");
            result = default_settings();
            break;
        case SettingsBytes::Kind::Unreadable:
            move_unreadable_aside(folder, found.error);
            result = default_settings();
            break;
    }
    migrate_translate_prompt(result);
    return result;
}

nlohmann::ordered_json settings_to_json(const Settings& s) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["hotkey"] = s.hotkey;
    j["max_clips"] = s.max_clips;
    j["ignored_apps"] = s.ignored_apps;
    j["screenshot_hotkey"] = s.screenshot_hotkey;
    j["font_size"] = s.font_size;
    j["recording_hotkey"] = s.recording_hotkey;
    j["scroll_capture_hotkey"] = s.scroll_capture_hotkey;
    j["sync_enabled"] = s.sync_enabled;
    j["client_id"] = s.client_id;
    j["tray_only"] = s.tray_only;
    j["show_on_copy"] = s.show_on_copy;
    j["translate_model"] = s.translate_model;
    j["translate_prompt"] = s.translate_prompt;
    j["translate_first_language"] = s.translate_first_language;
    j["translate_second_language"] = s.translate_second_language;
    j["translate_selection_hotkey"] = s.translate_selection_hotkey;
    j["translate_silent_hotkey"] = s.translate_silent_hotkey;
    j["language"] = s.language;
    auto positions = nlohmann::ordered_json::object();
    for (const auto& [key, xy] : s.translate_popup_positions) positions[key] = {xy.first, xy.second};
    j["translate_popup_positions"] = positions;
    j["last_save_dir"] = s.last_save_dir ? nlohmann::ordered_json(*s.last_save_dir) : nlohmann::ordered_json(nullptr);
    return j;
}

std::string serialize_settings(const Settings& settings) {
    return settings_to_json(settings).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

base::Result<void> save_settings_file(const Settings& settings, const std::filesystem::path& folder) {
    std::string bytes;
    try {
        bytes = serialize_settings(settings);
    } catch (const std::exception& e) {
        return base::failure(e.what());
    }
    return base::atomic_write_file(folder / "settings.json", bytes);
}

}  // namespace nimbrel::settings
