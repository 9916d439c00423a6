#include "app/crash/crash_recovery.hpp"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <string>

#include "base/atomic_write_file.hpp"
#include "i18n/localize.hpp"
#include "framework/log.hpp"

namespace nimbrel::app {
namespace {

constexpr const char* kCrashRecoveryTarget = "nimbrel_lib::crash_recovery";

// Unicode white space (the White_Space property) in UTF-8, ASCII ones first.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    " ", "\t", "\n", "\v", "\f", "\r", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

std::string_view trim_white_space(std::string_view text) {
    for (bool changed = true; changed && !text.empty();) {
        changed = false;
        for (auto ws : kWhiteSpace) {
            if (text.size() >= ws.size() && text.substr(0, ws.size()) == ws) {
                text.remove_prefix(ws.size());
                changed = true;
            }
            if (text.size() >= ws.size() && text.substr(text.size() - ws.size()) == ws) {
                text.remove_suffix(ws.size());
                changed = true;
            }
        }
    }
    return text;
}

// True when every component from the profile folder down to the entry's parent is a real
// directory (no link), so deleting the entry cannot reach outside the profile.
bool parents_are_real_folders(const std::filesystem::path& profile, const std::filesystem::path& relative) {
    std::filesystem::path current = profile;
    auto parent = relative.parent_path();
    for (const auto& component : parent) {
        current /= component;
        std::error_code ec;
        auto status = std::filesystem::symlink_status(current, ec);
        if (ec || status.type() != std::filesystem::file_type::directory) return false;
    }
    return true;
}

}  // namespace

std::filesystem::path webkit_profile_folder(const std::filesystem::path& local_data_folder) {
    return local_data_folder / "webkit";
}

void clear_profile_entries(const std::filesystem::path& profile_folder, std::span<const std::string_view> entries,
                           std::string_view label) {
    std::error_code ec;
    if (!std::filesystem::is_directory(profile_folder, ec)) return;
    for (auto name : entries) {
        std::filesystem::path relative{std::string(name)};
        auto entry = profile_folder / relative;
        if (!parents_are_real_folders(profile_folder, relative)) continue;
        std::error_code stat_ec;
        auto status = std::filesystem::symlink_status(entry, stat_ec);
        if (stat_ec || status.type() == std::filesystem::file_type::not_found) {
            if (stat_ec && stat_ec != std::errc::no_such_file_or_directory) {
                framework::log::warn(kCrashRecoveryTarget, fmt::format("[CrashRecovery] stat {} ({}) failed: {}", entry.string(), label,
                                               stat_ec.message()));
            }
            continue;
        }
        std::error_code remove_ec;
        if (status.type() == std::filesystem::file_type::directory) {
            std::filesystem::remove_all(entry, remove_ec);
        } else {
            std::filesystem::remove(entry, remove_ec);
        }
        if (remove_ec) {
            framework::log::warn(kCrashRecoveryTarget, fmt::format("[CrashRecovery] could not clear {} ({}) \xE2\x80\x94 {}", entry.string(),
                                           label, remove_ec.message()));
        } else {
            framework::log::info(kCrashRecoveryTarget, fmt::format("[CrashRecovery] cleared {} ({})", entry.string(), label));
        }
    }
}

std::optional<std::uint32_t> parse_crash_streak(std::string_view text) {
    text = trim_white_space(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

void write_crash_streak(const std::filesystem::path& folder, std::uint32_t streak) {
    auto target = folder / kCrashStreakFile;
    if (auto written = base::atomic_write_file(target, std::to_string(streak)); !written) {
        framework::log::warn(kCrashRecoveryTarget,
                  fmt::format("[CrashRecovery] failed to update {}: {}", target.string(), written.error()));
    }
}

void run_crash_recovery(const std::filesystem::path& roaming_folder, const std::filesystem::path& local_folder,
                        const CrashRecoveryServices& services) {
    auto marker = roaming_folder / kLaunchMarker;
    std::error_code ec;
    auto marker_status = std::filesystem::status(marker, ec);
    if (!ec && marker_status.type() != std::filesystem::file_type::not_found) {
        std::uint32_t streak = 1;
        {
            std::ifstream in(roaming_folder / kCrashStreakFile, std::ios::binary);
            if (in) {
                std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                if (auto stored = parse_crash_streak(text)) {
                    streak = *stored == std::numeric_limits<std::uint32_t>::max() ? *stored : *stored + 1;
                }
            }
        }
        framework::log::warn(kCrashRecoveryTarget, fmt::format("[CrashRecovery] previous session did not exit cleanly (streak={}) "
                                       "\xE2\x80\x94 recovering",
                                       streak));

        auto profile = webkit_profile_folder(local_folder);
        std::uint64_t killed = services.kill_orphans ? services.kill_orphans(profile) : 0;
        if (killed > 0) {
            framework::log::warn(kCrashRecoveryTarget, fmt::format("[CrashRecovery] killed {} orphan WebKit process(es)", killed));
            if (services.clock != nullptr) services.clock->sleep_for(std::chrono::milliseconds(100));
        }
        clear_profile_entries(profile, kProfileCacheEntries, "cache");
        if (streak >= 2) {
            framework::log::warn(kCrashRecoveryTarget, fmt::format("[CrashRecovery] streak={} \xE2\x89\xA5 {} \xE2\x80\x94 also clearing "
                                           "non-essential storage subdirs",
                                           streak, 2));
            clear_profile_entries(profile, kProfileStorageEntries, "storage");
        }
        if (streak >= 3) {
            framework::log::error(kCrashRecoveryTarget, fmt::format("[CrashRecovery] streak={} \xE2\x89\xA5 {} \xE2\x80\x94 nuking {}/{} "
                                            "(login state will be lost)",
                                            streak, 3, profile.string(), kProfileDataEntry));
            auto data = profile / std::string(kProfileDataEntry);
            std::error_code stat_ec;
            auto status = std::filesystem::symlink_status(data, stat_ec);
            if (!stat_ec && status.type() != std::filesystem::file_type::not_found) {
                std::error_code remove_ec;
                std::filesystem::remove_all(data, remove_ec);
                if (remove_ec) {
                    framework::log::warn(kCrashRecoveryTarget, fmt::format("[CrashRecovery] could not nuke {} (may be locked): {}", data.string(),
                                                   remove_ec.message()));
                } else {
                    framework::log::warn(kCrashRecoveryTarget, fmt::format("[CrashRecovery] nuked {}", data.string()));
                }
            }
        }
        if (streak >= kRecoveryDialogStreak) {
            framework::log::error(kCrashRecoveryTarget, fmt::format("[CrashRecovery] streak={} \xE2\x89\xA5 {} \xE2\x80\x94 showing user-facing "
                                            "recovery dialog",
                                            streak, kRecoveryDialogStreak));
            auto body = i18n::localize("winNativeDialog.crashRecovery.body", i18n::LocaleParam{"streak", std::to_string(streak)});
            auto title = i18n::localize("winNativeDialog.crashRecovery.title");
            auto answer = services.message_boxes != nullptr
                              ? services.message_boxes->show(title, body, platform::MessageIcon::Error,
                                                             platform::MessageButtons::YesNo)
                              : platform::MessageAnswer::Closed;
            if (answer == platform::MessageAnswer::Yes && services.relaunch_in_repair_mode) {
                services.relaunch_in_repair_mode();
                return;  // only reached when the relaunch is a test double
            }
        }
        write_crash_streak(roaming_folder, streak);
    }
    if (auto written = base::atomic_write_file(marker, "1"); !written) {
        framework::log::warn(kCrashRecoveryTarget, fmt::format("[CrashRecovery] failed to write {} \xE2\x80\x94 recovery on next launch may not "
                                       "trigger: {}",
                                       marker.string(), written.error()));
    }
}

void mark_clean_exit(const std::filesystem::path& roaming_folder) {
    auto marker = roaming_folder / kLaunchMarker;
    std::error_code ec;
    std::filesystem::remove(marker, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        framework::log::warn(kCrashRecoveryTarget, fmt::format("[CrashRecovery] failed to remove {} on clean exit: {}", marker.string(),
                                       ec.message()));
    }
    std::error_code ignored;
    std::filesystem::remove(roaming_folder / (std::string(kLaunchMarker) + ".tmp"), ignored);
    write_crash_streak(roaming_folder, 0);
}

void flush_tracker_on_exit(diagnostics::Tracker& tracker, const platform::Clock& clock) {
    auto guard = tracker.slot.lock();
    std::shared_ptr<diagnostics::UsageTracker> taken = std::move(*guard);
    *guard = nullptr;
    if (taken) diagnostics::shutdown_tracker(taken, clock);
}

}  // namespace nimbrel::app
