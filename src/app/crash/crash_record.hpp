#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "app/crash/signal_safe_text.hpp"

namespace nimbrel::app {

// The `kind` of records written by the native signal handler and by the panic path.
inline constexpr const char* kNativeCrashKind = "linux_signal";
inline constexpr const char* kPanicCrashKind = "panic";

// One crash record file: twelve keys, always all of them, always in this order.
struct CrashRecord {
    std::string kind;
    std::string timestamp;
    std::string app_version;
    std::string os;
    std::string arch;
    std::string panic_msg;
    std::optional<std::string> location;
    std::optional<std::string> backtrace;
    std::optional<std::string> log_tail;
    std::optional<std::string> exception_code_hex;
    std::optional<std::string> faulting_module;
    std::optional<std::string> os_build;

    bool operator==(const CrashRecord&) const = default;
};

inline constexpr std::array<const char*, 12> kCrashRecordKeys = {
    "kind",     "timestamp", "app_version", "os",       "arch",           "panic_msg",
    "location", "backtrace", "log_tail",    "exception_code_hex", "faulting_module", "os_build"};

// Limits of the texts a record carries.
inline constexpr std::size_t kPanicMessageLimit = 4096;
inline constexpr std::size_t kBacktraceLimit = 8192;

// The file content: two-blank indentation, one key per line, no line feed after "}". Texts that
// are not valid UTF-8 have the bad bytes replaced; "{}" if serialising fails anyway.
std::string serialize_crash_record(const CrashRecord& record);

// The same layout written with async-signal-safe calls only, for the signal handler. Each field
// is a text or absent (null).
struct RecordField {
    const char* data = nullptr;
    std::size_t size = 0;
    bool present = false;
};
void render_crash_record(sigsafe::Out& out, const std::array<RecordField, 12>& fields) noexcept;

// Parses one record file: a JSON object (required texts kind, timestamp, app_version, os, arch,
// panic_msg; the others text or null or missing; unknown keys skipped; a repeated key is an
// error) or an array of exactly the twelve values, with only white space around it.
std::optional<CrashRecord> read_crash_record(std::string_view bytes);

// The record's moment now: RFC 3339 UTC with +00:00 and 0, 3, 6 or 9 fraction digits.
std::string crash_timestamp_now();

// A record of the given kind and text with the fields every source shares filled in: the moment,
// the version cell, the OS words, the recent log tail and the cached OS build.
CrashRecord make_crash_record(std::string kind, std::string_view message);

// Process-wide state shared by every record source.
std::atomic<std::uint64_t>& crash_file_sequence();
// Set by the first native record attempt and by every panic record; while set, signals write no
// record.
std::atomic<bool>& native_crash_written();

// Writes the record into "crashes" of the log folder as crash-<time>-<sequence>.json. Returns the
// file written, or the error text ("logging not initialised" while the log folder is unknown).
base::Result<std::filesystem::path> write_crash_record(const CrashRecord& record);

}  // namespace nimbrel::app
