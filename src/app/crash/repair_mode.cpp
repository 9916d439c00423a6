#include "app/crash/repair_mode.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <SQLiteCpp/Backup.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <mutex>

#include "platform/app_folders.hpp"
#include "app/crash/crash_recovery.hpp"
#include "i18n/localize.hpp"
#include "app/crash/signal_safe_text.hpp"
#include "base/identity.hpp"
#include "framework/log.hpp"

namespace nimbrel::app {
namespace {

constexpr const char* kRepairModeTarget = "nimbrel_lib::repair";

std::string backup_stamp(std::int64_t now_seconds) {
    auto t = sigsafe::utc_time(now_seconds, 0);
    return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// Not a key of the locale documents yet: English until one is added there.
std::string instance_running_text() {
    const char* key = "winNativeDialog.repair.instanceRunning";
    std::string text = i18n::localize(key);
    if (text != key) return text;
    return "Nimbrel is running. Quit it from its tray menu, then run the repair tool again.\n\nNothing was changed.";
}

void remove_quietly(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

// Opens one side of the copy; the error text names the side.
base::Result<SQLite::Database> open_side(const std::filesystem::path& path, int flags, int busy_timeout_ms,
                                         const char* side) {
    try {
        return SQLite::Database(path.string(), flags, busy_timeout_ms);
    } catch (const SQLite::Exception& e) {
        return base::failure(std::string("open ") + side + ": " + e.what());
    }
}

// Copies every page at once. A busy or locked source counts as a failure, not as a copy.
base::Result<void> copy_pages(SQLite::Database& source, SQLite::Database& target) {
    try {
        SQLite::Backup copy(target, source);
        int rc = copy.executeStep(-1);
        if (rc != SQLITE_DONE) return base::failure(std::string("backup: ") + sqlite3_errstr(rc));
    } catch (const SQLite::Exception& e) {
        return base::failure(std::string("backup: ") + e.what());
    }
    return {};
}

// A self-contained file: no write-ahead log beside it.
base::Result<void> leave_no_log_beside(SQLite::Database& target) {
    try {
        std::string mode = target.execAndGet("PRAGMA journal_mode=DELETE").getString();
        if (mode != "delete") {
            return base::failure("journal_mode: " + (mode.empty() ? std::string("no answer") : mode));
        }
    } catch (const SQLite::Exception& e) {
        return base::failure(std::string("journal_mode: ") + e.what());
    }
    return {};
}

base::Result<void> check_integrity(SQLite::Database& target) {
    try {
        SQLite::Statement check(target, "PRAGMA integrity_check");
        std::string verdict = check.executeStep() ? check.getColumn(0).getString() : "";
        if (verdict != "ok") {
            return base::failure("integrity_check: " + (verdict.empty() ? std::string("no answer") : verdict));
        }
    } catch (const SQLite::Exception& e) {
        return base::failure(std::string("integrity_check: ") + e.what());
    }
    return {};
}

// Copies the database into backup (an empty file made for it) and checks the copy.
base::Result<void> copy_and_check(const std::filesystem::path& database, const std::filesystem::path& backup) {
    auto source = open_side(database, SQLite::OPEN_READONLY, 2000, "database");
    if (!source) return base::failure(source.error());
    auto target = open_side(backup, SQLite::OPEN_READWRITE, 0, "backup");
    if (!target) return base::failure(target.error());
    if (auto copied = copy_pages(*source, *target); !copied) return copied;
    if (auto single = leave_no_log_beside(*target); !single) return single;
    return check_integrity(*target);
}

std::mutex& relauncher_mutex() {
    static std::mutex m;
    return m;
}
std::function<void()>& relauncher_slot() {
    static std::function<void()> slot;
    return slot;
}

}  // namespace

std::optional<std::filesystem::path> repair_data_folder(const platform::Environment& env,
                                                        const std::function<std::optional<std::filesystem::path>()>& own_home) {
    if (auto data = platform::roaming_data_folder(env)) return data;
    // Never another user's folder: without the variables, the running user's own home.
    if (own_home) {
        if (auto home = own_home()) return *home / ".local" / "share" / base::kIdentifier;
    }
    return std::nullopt;
}

base::Result<std::filesystem::path> backup_database(const std::filesystem::path& database, std::int64_t now_seconds) {
    std::string base = database.filename().string() + ".bak-" + backup_stamp(now_seconds);
    for (int n = 1; n <= 1000; ++n) {
        auto candidate = database.parent_path() / (n == 1 ? base : base + "-" + std::to_string(n));
        // Creating the name exclusively reserves it: a backup already there is never touched.
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return base::failure(std::string("create ") + candidate.string() + ": " + std::strerror(errno));
        }
        ::close(fd);
        if (auto copied = copy_and_check(database, candidate); !copied) {
            remove_quietly(candidate);
            remove_quietly(candidate.string() + "-journal");
            return base::failure(copied.error());
        }
        return candidate;
    }
    return base::failure("no free backup name");
}

std::string repair_result_text(const std::optional<std::filesystem::path>& backup, bool partial,
                               const std::optional<std::filesystem::path>& home) {
    std::string text = i18n::localize("winNativeDialog.repair.completeHeader");
    if (backup) {
        std::string shown = backup->string();
        if (home) {
            std::string prefix = home->string();
            if (!prefix.empty() && prefix.back() != '/') prefix += '/';
            if (shown.rfind(prefix, 0) == 0) shown = "~/" + shown.substr(prefix.size());
        }
        text += i18n::localize("winNativeDialog.repair.completeBackup", i18n::LocaleParam{"path", shown});
    }
    if (partial) text += i18n::localize("winNativeDialog.repair.completePartial");
    text += i18n::localize("winNativeDialog.repair.completeFooter");
    return text;
}

int run_repair_mode(const std::vector<std::string>& args, const RepairServices& services) {
    auto show = [&](const std::string& title, const std::string& body, platform::MessageIcon icon,
                    platform::MessageButtons buttons) {
        return services.message_boxes != nullptr ? services.message_boxes->show(title, body, icon, buttons)
                                                 : platform::MessageAnswer::Closed;
    };

    // Started by a running instance for itself: that instance gave up its socket before it
    // started us and is ending; wait for it to be gone.
    for (const auto& arg : args) {
        if (arg.rfind(kRepairWaitSwitch, 0) != 0) continue;
        char* end = nullptr;
        std::string digits = arg.substr(std::strlen(kRepairWaitSwitch));
        unsigned long pid = std::strtoul(digits.c_str(), &end, 10);
        if (!digits.empty() && *end == '\0' && pid > 0 && pid <= 0xFFFFFFFFul && services.wait_for_exit) {
            services.wait_for_exit(static_cast<std::uint32_t>(pid), kRepairWaitLimit);
        }
    }

    // A running instance holds the profile and the database: touch nothing.
    if (services.single_instance != nullptr && services.single_instance->other_instance_running()) {
        show(i18n::localize("winNativeDialog.repair.confirmTitle"), instance_running_text(),
             platform::MessageIcon::Info, platform::MessageButtons::Ok);
        return 0;
    }

    auto answer = show(i18n::localize("winNativeDialog.repair.confirmTitle"),
                       i18n::localize("winNativeDialog.repair.confirmBody"), platform::MessageIcon::Warning,
                       platform::MessageButtons::YesNoDefaultNo);
    if (answer != platform::MessageAnswer::Yes) return 0;

    auto data = services.env != nullptr ? repair_data_folder(*services.env, services.own_home) : std::nullopt;
    if (!data) {
        framework::log::warn(kRepairModeTarget, "[Repair] no data folder: neither XDG_DATA_HOME nor HOME is set and the user has no home");
        return 0;
    }
    const auto& roaming = *data;
    auto profile = webkit_profile_folder(*data);

    std::uint64_t killed = services.kill_orphans ? services.kill_orphans(profile) : 0;
    if (killed > 0 && services.clock != nullptr) services.clock->sleep_for(std::chrono::milliseconds(500));

    std::optional<std::filesystem::path> backup;
    auto database = roaming / "nimbrel.db";
    std::error_code ec;
    if (std::filesystem::exists(database, ec)) {
        std::int64_t now = services.clock != nullptr ? services.clock->now_micros() / 1'000'000 : 0;
        auto made = backup_database(database, now);
        if (made) {
            backup = *made;
        } else {
            framework::log::warn(kRepairModeTarget, "[Repair] database backup failed: " + made.error());
        }
    }

    bool partial = false;
    std::error_code profile_ec;
    auto status = std::filesystem::symlink_status(profile, profile_ec);
    if (!profile_ec && status.type() != std::filesystem::file_type::not_found) {
        std::error_code remove_ec;
        std::filesystem::remove_all(profile, remove_ec);
        if (remove_ec) {
            framework::log::warn(kRepairModeTarget, fmt::format("[Repair] remove_dir_all({}) failed: {} (some files still locked?)",
                                           profile.string(), remove_ec.message()));
            partial = true;
        }
    }

    for (const char* name : {".launch-pending", ".launch-pending.tmp", ".crash-streak", ".crash-streak.tmp"}) {
        remove_quietly(roaming / name);
    }

    std::optional<std::filesystem::path> home;
    if (services.env != nullptr) home = platform::home_folder(*services.env);
    show(i18n::localize("winNativeDialog.repair.completeTitle"), repair_result_text(backup, partial, home),
         platform::MessageIcon::Info, platform::MessageButtons::Ok);
    return 0;
}

bool start_repair_process(platform::SingleInstance* single_instance, platform::Processes& processes,
                          const std::optional<std::string>& executable, std::uint32_t own_pid) {
    // The repair process asks the socket whether an instance runs: it must not find this one.
    if (single_instance != nullptr) single_instance->release();
    if (!executable) return false;
    return processes.spawn_detached(*executable, {"--repair", kRepairWaitSwitch + std::to_string(own_pid)});
}

void set_repair_relauncher(std::function<void()> relauncher) {
    std::lock_guard g(relauncher_mutex());
    relauncher_slot() = std::move(relauncher);
}

void relaunch_in_repair_mode() {
    std::function<void()> relauncher;
    {
        std::lock_guard g(relauncher_mutex());
        relauncher = relauncher_slot();
    }
    if (relauncher) relauncher();
    framework::log::flush();
    std::fflush(nullptr);
    std::_Exit(0);
}

std::optional<std::string> own_executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || path.empty()) return std::nullopt;
    return path.string();
}

std::optional<std::filesystem::path> own_home_from_user_database() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    if (found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::nullopt;
    return std::filesystem::path(found->pw_dir);
}

}  // namespace nimbrel::app
