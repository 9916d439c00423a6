#include "clipboard/history_export.hpp"

#include <SQLiteCpp/Statement.h>

#include <ctime>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/app_folders.hpp"
#include "base/base64.hpp"
#include "clipboard/sql_rows.hpp"

namespace nimbrel::clipboard {
namespace {

nlohmann::ordered_json dto_json(const ClipExportDto& d) {
    using J = nlohmann::ordered_json;
    J j = J::object();
    j["id"] = d.id;
    j["content_type"] = d.content_type;
    j["text_content"] = d.text_content ? J(*d.text_content) : J(nullptr);
    j["image_data_b64"] = d.image_data_b64 ? J(*d.image_data_b64) : J(nullptr);
    j["source_app"] = d.source_app ? J(*d.source_app) : J(nullptr);
    j["created_at"] = d.created_at;
    j["last_used_at"] = d.last_used_at;
    j["use_count"] = d.use_count;
    j["is_pinned"] = d.is_pinned;
    return j;
}

bool is_folder(const std::optional<std::filesystem::path>& p) {
    std::error_code ec;
    return p && std::filesystem::is_directory(*p, ec);
}

}  // namespace

ClipExportDto export_dto_from_record(const ClipRecord& r) {
    ClipExportDto d;
    d.id = r.id;
    d.content_type = std::string(content_type_name(r.content_type));
    d.text_content = r.text_content;
    if (r.image_data) d.image_data_b64 = base::base64_encode(*r.image_data);
    d.source_app = r.source_app;
    d.created_at = r.created_at;
    d.last_used_at = r.last_used_at;
    d.use_count = r.use_count;
    d.is_pinned = r.is_pinned;
    return d;
}

std::vector<ClipExportDto> read_export_items(DbState& db) {
    auto conn = db.acquire();
    SQLite::Statement st(conn.db(),
                         "SELECT id, content_type, text_content, image_data, content_hash, source_app, created_at, "
                         "last_used_at, use_count, is_pinned FROM clips WHERE is_deleted = 0 ORDER BY created_at ASC");
    std::vector<ClipExportDto> items;
    while (st.executeStep()) items.push_back(export_dto_from_record(read_clip_record(st)));
    return items;
}

std::string export_document(const std::vector<ClipExportDto>& items) {
    if (items.empty()) return "[]";
    // Written item by item, each indented one level, which is exactly what dumping the whole array
    // with an indentation of two gives, without a second copy of every picture in a JSON tree.
    std::string out = "[\n";
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::string item = dto_json(items[i]).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        out += "  ";
        for (char c : item) {
            out.push_back(c);
            if (c == '\n') out += "  ";
        }
        out += i + 1 < items.size() ? ",\n" : "\n";
    }
    out += "]";
    return out;
}

std::string export_file_name(const platform::Clock& clock) {
    std::time_t secs = static_cast<std::time_t>(clock.now_micros() / 1'000'000);
    std::tm tm{};
    localtime_r(&secs, &tm);
    return fmt::format("nimbrel-export-{:04}-{:02}-{:02}.json", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::filesystem::path export_folder(const platform::Environment& env) {
    if (auto d = platform::user_dir(env, platform::UserDir::Downloads); is_folder(d)) return *d;
    if (auto d = platform::user_dir(env, platform::UserDir::Desktop); is_folder(d)) return *d;
    // Never the process's working folder, which is wherever the program happened to be started.
    if (auto d = platform::home_folder(env); is_folder(d)) return *d;
    return ".";
}

}  // namespace nimbrel::clipboard
