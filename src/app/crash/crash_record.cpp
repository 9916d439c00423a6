#include "app/crash/crash_record.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "app/crash/os_build.hpp"
#include "app/logging/log_cells.hpp"
#include "app/logging/recent_log_buffer.hpp"
#include "base/sanitize.hpp"
#include "base/private_files.hpp"
#include "base/strict_json.hpp"
#include "base/identity.hpp"

namespace nimbrel::app {
namespace {

using ordered = nlohmann::ordered_json;

ordered optional_text(const std::optional<std::string>& v) {
    return v ? ordered(base::to_valid_utf8(*v)) : ordered(nullptr);
}

// Reads one value of a record: required texts must be strings; optional ones may be null.
bool take_text(const nlohmann::json& v, std::string& out) {
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
}
bool take_optional(const nlohmann::json& v, std::optional<std::string>& out) {
    if (v.is_null()) {
        out.reset();
        return true;
    }
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
}

bool take_field(CrashRecord& r, std::size_t index, const nlohmann::json& v) {
    switch (index) {
        case 0: return take_text(v, r.kind);
        case 1: return take_text(v, r.timestamp);
        case 2: return take_text(v, r.app_version);
        case 3: return take_text(v, r.os);
        case 4: return take_text(v, r.arch);
        case 5: return take_text(v, r.panic_msg);
        case 6: return take_optional(v, r.location);
        case 7: return take_optional(v, r.backtrace);
        case 8: return take_optional(v, r.log_tail);
        case 9: return take_optional(v, r.exception_code_hex);
        case 10: return take_optional(v, r.faulting_module);
        case 11: return take_optional(v, r.os_build);
        default: return false;
    }
}

}  // namespace

std::string serialize_crash_record(const CrashRecord& r) {
    try {
        ordered j;
        j["kind"] = base::to_valid_utf8(r.kind);
        j["timestamp"] = base::to_valid_utf8(r.timestamp);
        j["app_version"] = base::to_valid_utf8(r.app_version);
        j["os"] = base::to_valid_utf8(r.os);
        j["arch"] = base::to_valid_utf8(r.arch);
        j["panic_msg"] = base::to_valid_utf8(r.panic_msg);
        j["location"] = optional_text(r.location);
        j["backtrace"] = optional_text(r.backtrace);
        j["log_tail"] = optional_text(r.log_tail);
        j["exception_code_hex"] = optional_text(r.exception_code_hex);
        j["faulting_module"] = optional_text(r.faulting_module);
        j["os_build"] = optional_text(r.os_build);
        return j.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const std::exception&) {
        return "{}";
    }
}

void render_crash_record(sigsafe::Out& out, const std::array<RecordField, 12>& fields) noexcept {
    out.put("{\n");
    for (std::size_t i = 0; i < fields.size(); ++i) {
        out.put("  \"");
        out.put(kCrashRecordKeys[i]);
        out.put("\": ");
        if (fields[i].present) {
            out.json_string(fields[i].data, fields[i].size);
        } else {
            out.put("null");
        }
        out.put(i + 1 < fields.size() ? ",\n" : "\n");
    }
    out.put_char('}');
}

std::optional<CrashRecord> read_crash_record(std::string_view bytes) {
    auto parsed = base::parse_strict_json(bytes);
    if (!parsed) return std::nullopt;
    const nlohmann::json& doc = *parsed;

    CrashRecord r;
    if (doc.is_array()) {
        if (doc.size() != kCrashRecordKeys.size()) return std::nullopt;
        for (std::size_t i = 0; i < kCrashRecordKeys.size(); ++i) {
            if (!take_field(r, i, doc[i])) return std::nullopt;
        }
        return r;
    }
    if (!doc.is_object()) return std::nullopt;
    for (std::size_t i = 0; i < kCrashRecordKeys.size(); ++i) {
        auto it = doc.find(kCrashRecordKeys[i]);
        if (it == doc.end()) {
            if (i < 6) return std::nullopt;  // the six texts every record has
            continue;
        }
        if (!take_field(r, i, *it)) return std::nullopt;
    }
    return r;
}

std::string crash_timestamp_now() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    char buf[40];
    auto n = sigsafe::format_record_timestamp(ts.tv_sec, static_cast<std::uint32_t>(ts.tv_nsec), buf);
    return std::string(buf, n);
}

CrashRecord make_crash_record(std::string kind, std::string_view message) {
    CrashRecord r;
    r.kind = std::move(kind);
    r.timestamp = crash_timestamp_now();
    const std::string* version = app_version_cell().get();
    r.app_version = version != nullptr ? *version : "";
    r.os = base::kOsName;
    r.arch = base::kArchName;
    r.panic_msg = std::string(base::utf8_prefix(message, kPanicMessageLimit));
    r.log_tail = recent_log_tail();
    r.os_build = cached_os_build();
    return r;
}

std::atomic<std::uint64_t>& crash_file_sequence() {
    static std::atomic<std::uint64_t> sequence{0};
    return sequence;
}

std::atomic<bool>& native_crash_written() {
    static std::atomic<bool> written{false};
    return written;
}

base::Result<std::filesystem::path> write_crash_record(const CrashRecord& record) {
    const std::filesystem::path* log_dir = log_dir_cell().get();
    if (log_dir == nullptr) {
        return base::failure("logging not initialised");
    }
    auto folder = *log_dir / "crashes";
    if (auto ec = base::make_private_folder(folder)) {
        return base::failure(ec.message());
    }
    std::uint64_t sequence = crash_file_sequence().fetch_add(1);
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    char name[64];
    auto n = sigsafe::format_crash_file_name(ts.tv_sec, static_cast<std::uint32_t>(ts.tv_nsec), sequence, name);
    auto path = folder / std::string(name, n);

    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return base::failure(std::strerror(errno));
    }
    std::string text = serialize_crash_record(record);
    bool ok = sigsafe::fd_sink(&fd, text.data(), text.size());
    int write_errno = errno;
    ::close(fd);
    if (!ok) {
        return base::failure(std::strerror(write_errno));
    }
    return path;
}

}  // namespace nimbrel::app
