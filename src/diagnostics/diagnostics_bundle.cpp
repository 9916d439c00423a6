#include "diagnostics/diagnostics_bundle.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>

#include "base/result.hpp"
#include "i18n/system_locale.hpp"
#include "base/sanitize.hpp"
#include "base/timestamp.hpp"
#include "base/identity.hpp"
#include "config/wire_values.hpp"
#include "framework/log.hpp"

namespace nimbrel::diagnostics {
namespace fs = std::filesystem;
namespace {

constexpr const char* kDiagnosticsBundleTarget = "nimbrel_lib::diagnostics";
// 1980-01-01 00:00:00, the earliest DOS date: every entry carries it, so the same files give
// the same archive bytes.
constexpr zip_uint16_t kDosDate = 0x21;
constexpr zip_uint16_t kDosTime = 0;

std::int64_t mtime_ns(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// The file name as text, or nothing when it is not valid UTF-8.
std::optional<std::string> unicode_name(const fs::path& path) {
    std::string name = path.filename().string();
    if (!base::is_valid_utf8(name)) return std::nullopt;
    return name;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string errno_text(const std::string& what, const fs::path& path, int err) {
    return what + " " + path.string() + ": " + std::strerror(err);
}

// Reads the whole file, or with a tail limit only the whole lines among its last tail_limit
// bytes. Never follows a link at the last step and never waits on a FIFO: only a regular file
// is read.
base::Result<std::string> read_regular_file(const fs::path& path, std::uint64_t tail_limit = 0) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return base::failure(errno_text("cannot open", path, errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return base::failure("not a regular file: " + path.string());
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // The byte before the tail is read too: when it ends a line, the tail starts with a whole one.
    const bool tail = tail_limit > 0 && size > tail_limit;
    const std::uint64_t want = tail ? tail_limit + 1 : std::numeric_limits<std::uint64_t>::max();
    if (tail && ::lseek(fd, static_cast<off_t>(size - tail_limit - 1), SEEK_SET) < 0) {
        const int err = errno;
        ::close(fd);
        return base::failure(errno_text("cannot read", path, err));
    }
    std::string out;
    out.reserve(static_cast<std::size_t>(tail ? want : size));
    char buf[65536];
    while (out.size() < want) {
        const ssize_t n = ::read(fd, buf, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, want - out.size())));
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return base::failure(errno_text("cannot read", path, err));
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (tail) {
        const auto first_line_end = out.find('\n');
        out.erase(0, first_line_end == std::string::npos ? out.size() : first_line_end + 1);
    }
    return out;
}

// The in-memory ZIP writer.
class ZipWriter {
public:
    ZipWriter() {
        zip_error_t err;
        zip_error_init(&err);
        source_ = zip_source_buffer_create(nullptr, 0, 0, &err);
        if (!source_) fail("cannot start the archive", &err);
        archive_ = zip_open_from_source(source_, ZIP_TRUNCATE, &err);
        if (!archive_) {
            zip_source_free(source_);
            source_ = nullptr;
            fail("cannot start the archive", &err);
        }
        // The buffer outlives zip_close, which writes into it.
        zip_source_keep(source_);
    }
    ~ZipWriter() {
        if (archive_) zip_discard(archive_);
        if (source_) zip_source_free(source_);
    }
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Adds the bytes; they are compressed when the archive is finished.
    void add(const std::string& name, std::string bytes, bool stored = false) {
        held_.push_back(std::move(bytes));
        const std::string& data = held_.back();
        zip_source_t* s = zip_source_buffer(archive_, data.data(), data.size(), 0);
        if (!s) fail("cannot add " + name, zip_get_error(archive_));
        add_source(name, s, stored);
    }

    // Adds length bytes of the open file, read when the archive is finished; takes the file.
    void add_file(const std::string& name, FILE* file, std::uint64_t length, bool stored) {
        zip_source_t* s = zip_source_filep(archive_, file, 0, static_cast<zip_int64_t>(length));
        if (!s) {
            std::fclose(file);
            fail("cannot add " + name, zip_get_error(archive_));
        }
        add_source(name, s, stored);
    }

    std::string finish() {
        if (zip_close(archive_) != 0) fail("cannot finish the archive", zip_get_error(archive_));
        archive_ = nullptr;
        held_.clear();
        zip_stat_t st;
        if (zip_source_stat(source_, &st) != 0 || zip_source_open(source_) != 0) {
            fail("cannot read the archive", zip_source_error(source_));
        }
        std::string out(static_cast<std::size_t>(st.size), '\0');
        const zip_int64_t n = zip_source_read(source_, out.data(), out.size());
        zip_source_close(source_);
        if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) fail("cannot read the archive", zip_source_error(source_));
        return out;
    }

private:
    void add_source(const std::string& name, zip_source_t* s, bool stored) {
        const zip_int64_t index = zip_file_add(archive_, name.c_str(), s, ZIP_FL_ENC_GUESS);
        if (index < 0) {
            zip_source_free(s);
            fail("cannot add " + name, zip_get_error(archive_));
        }
        const auto i = static_cast<zip_uint64_t>(index);
        if (zip_set_file_compression(archive_, i, stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, stored ? 0 : 6) != 0 ||
            zip_file_set_dostime(archive_, i, kDosTime, kDosDate, 0) != 0) {
            fail("cannot add " + name, zip_get_error(archive_));
        }
    }
    [[noreturn]] static void fail(const std::string& what, zip_error_t* err) {
        std::string text = what + ": " + (err ? zip_error_strerror(err) : "unknown error");
        throw BundleError(text);
    }

    zip_source_t* source_ = nullptr;
    zip_t* archive_ = nullptr;
    std::deque<std::string> held_;
};

// The entries of a folder, in listing order; entries that fail to read are skipped. Throws when
// the folder cannot be opened and must be.
std::vector<fs::directory_entry> list_folder(const fs::path& folder, bool must_open) {
    std::vector<fs::directory_entry> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        if (must_open) throw BundleError("cannot list " + folder.string() + ": " + ec.message());
        return out;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        out.push_back(*it);
    }
    return out;
}

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

}  // namespace

SystemFacts current_system_facts(const platform::Environment& env) {
    using namespace std::chrono;
    const auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    SystemFacts f;
    f.timestamp = base::format_timestamp(ns / 1'000'000'000, static_cast<std::uint32_t>(ns % 1'000'000'000));
    f.app_version = base::kVersion;
    f.os = std::string(config::kWire.os);
    f.arch = std::string(config::kWire.arch);
    f.family = "unix";
    f.locale = i18n::system_ui_locale(env).value_or("unknown");
    return f;
}

std::string system_description(const SystemFacts& f) {
    return "=== Nimbrel system info ===\n"
           "timestamp: " + f.timestamp + "\n"
           "app_version: " + f.app_version + "\n"
           "os: " + f.os + "\n"
           "arch: " + f.arch + "\n"
           "family: " + f.family + "\n"
           "locale: " + f.locale + "\n"
           "============================\n";
}

void sort_newest_first(std::vector<FileEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const FileEntry& a, const FileEntry& b) { return a.modified > b.modified; });
}

void sort_minidumps_newest_first(std::vector<DumpEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const DumpEntry& a, const DumpEntry& b) { return a.modified > b.modified; });
}

std::optional<FileEntry> crash_log_filter(const fs::directory_entry& entry) {
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    auto name = unicode_name(entry.path());
    if (!name || name->size() < 6 || name->rfind("crash-", 0) != 0 || !ends_with(*name, ".json")) return std::nullopt;
    return FileEntry{entry.path(), mtime_ns(st)};
}

std::vector<FileEntry> list_crash_reports(const fs::path& folder) {
    std::vector<FileEntry> out;
    for (const auto& entry : list_folder(folder, true)) {
        if (auto e = crash_log_filter(entry)) out.push_back(std::move(*e));
    }
    return out;
}

std::vector<DumpEntry> collect_minidumps(const fs::path& folder) {
    std::vector<DumpEntry> out;
    for (const auto& entry : list_folder(folder, false)) {
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        auto name = unicode_name(entry.path());
        if (!name) continue;
        std::string lower = *name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        if (lower.rfind("nimbrel.exe.", 0) != 0 || !ends_with(lower, ".dmp")) continue;
        // "nimbrel.exe.dmp" qualifies: the dot after the program's name is the one before "dmp".
        out.push_back(DumpEntry{entry.path(), mtime_ns(st), static_cast<std::uint64_t>(st.st_size)});
    }
    sort_minidumps_newest_first(out);
    return out;
}

namespace {

// Logs: the program's own files only; anything that is not a regular file (a folder whose name
// matches, a FIFO, a socket) is never opened. The bytes they take from the budget.
std::uint64_t add_log_files(ZipWriter& zip, DiagnosticsBundle& bundle, const fs::path& log_folder) {
    std::vector<FileEntry> logs;
    for (const auto& entry : list_folder(log_folder, false)) {
        auto name = unicode_name(entry.path());
        if (!name || name->rfind("nimbrel", 0) != 0 || name->find("log") == std::string::npos) continue;
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        logs.push_back(FileEntry{entry.path(), mtime_ns(st)});
    }
    sort_newest_first(logs);
    std::uint64_t used = 0;
    for (const auto& log_file : logs) {
        struct stat st {};
        if (::lstat(log_file.path.c_str(), &st) != 0) continue;
        const std::uint64_t total = used + static_cast<std::uint64_t>(st.st_size);
        if (total > kLogBudgetBytes && bundle.log_file_count > 0) break;
        // The newest file always goes in, but one above the budget only with the whole lines of
        // its last 5 MiB, and then it takes the whole budget.
        const bool cut = bundle.log_file_count == 0 && total > kLogBudgetBytes;
        auto bytes = read_regular_file(log_file.path, cut ? kLogBudgetBytes : 0);
        if (!bytes) throw BundleError(bytes.error());
        used += bytes->size();
        zip.add("logs/" + log_file.path.filename().string(), std::move(*bytes));
        ++bundle.log_file_count;
        if (cut) break;
    }
    return used;
}

// The unsent crash records, named in the bundle so that they move to "sent" once uploaded.
void add_unsent_crash_records(ZipWriter& zip, DiagnosticsBundle& bundle, const fs::path& crash_folder) {
    if (!is_folder(crash_folder)) return;
    for (const auto& entry : list_folder(crash_folder, true)) {
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        auto name = unicode_name(entry.path());
        if (!name || name->size() < 6 || name->rfind("crash-", 0) != 0 || !ends_with(*name, ".json")) continue;
        auto bytes = read_regular_file(entry.path());
        if (!bytes) throw BundleError(bytes.error());
        zip.add("crashes/" + *name, std::move(*bytes));
        bundle.included_crash_files.push_back(*name);
    }
}

void add_sent_crash_records(ZipWriter& zip, const fs::path& sent_folder) {
    if (!is_folder(sent_folder)) return;
    auto sent = list_crash_reports(sent_folder);
    sort_newest_first(sent);
    for (const auto& record : sent) {
        auto name = unicode_name(record.path);
        if (!name) continue;
        // A sent record that went away or cannot be read gives an empty entry; it was sent
        // already, so it is not worth failing the bundle for.
        auto bytes = read_regular_file(record.path);
        zip.add("crashes/sent-" + *name, bytes.value_or(std::string()));
    }
}

// The newest minidump that fits the per-dump and the bundle's cap, if any.
void add_newest_minidump(ZipWriter& zip, DiagnosticsBundle& bundle, const fs::path& dump_folder, std::uint64_t used) {
    for (const auto& dump : collect_minidumps(dump_folder)) {
        const std::string name = dump.path.filename().string();
        if (dump.size > kDumpCapBytes) {
            framework::log::warn(kDiagnosticsBundleTarget, "[Diagnostics] skipping minidump " + name + " \u2014 size " + std::to_string(dump.size) +
                                   " B exceeds per-dump cap " + std::to_string(kDumpCapBytes) + " B");
            continue;
        }
        const std::uint64_t sum = dump.size > std::numeric_limits<std::uint64_t>::max() - used
                                      ? std::numeric_limits<std::uint64_t>::max()
                                      : used + dump.size;
        if (sum > kBundleCapBytes) {
            framework::log::warn(kDiagnosticsBundleTarget, "[Diagnostics] skipping minidump " + name + " \u2014 would exceed total bundle cap " +
                                   std::to_string(kBundleCapBytes) + " B (used " + std::to_string(used) +
                                   " + size " + std::to_string(dump.size) + ")");
            continue;
        }
        const int fd = ::open(dump.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        FILE* file = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
        if (!file) {
            const int err = errno;
            if (fd >= 0) ::close(fd);
            framework::log::warn(kDiagnosticsBundleTarget, "[Diagnostics] cannot open minidump " + dump.path.string() + ": " + std::strerror(err));
            continue;
        }
        // The dump is read straight from the file when the archive is finished, never held
        // in memory twice.
        zip.add_file("dumps/" + name, file, dump.size, true);
        framework::log::info(kDiagnosticsBundleTarget, "[Diagnostics] included minidump " + name + " (" + std::to_string(dump.size) + " B)");
        bundle.dump_count = 1;
        return;
    }
}

}  // namespace

DiagnosticsBundle build_diagnostics_bundle(const std::string& message, const fs::path& log_folder,
                                           const fs::path& crash_folder, const std::optional<fs::path>& dump_folder,
                                           const SystemFacts& facts) {
    DiagnosticsBundle bundle;
    ZipWriter zip;
    zip.add("system-info.txt", system_description(facts));
    const auto first = message.find_first_not_of(" \t\n\r\f\v");
    if (first != std::string::npos) zip.add("user-report.txt", message);

    const std::uint64_t used = add_log_files(zip, bundle, log_folder);
    add_unsent_crash_records(zip, bundle, crash_folder);
    bundle.crash_count = bundle.included_crash_files.size();
    add_sent_crash_records(zip, crash_folder / "sent");
    if (dump_folder) add_newest_minidump(zip, bundle, *dump_folder, used);

    bundle.archive = zip.finish();
    return bundle;
}

}  // namespace nimbrel::diagnostics
