#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "clipboard/clip_database.hpp"
#include "clipboard/clip_records.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"

// Export of the whole live history as one JSON document.
namespace nimbrel::clipboard {

// One clip in an export document; keys are written in this order.
struct ClipExportDto {
    std::int64_t id = 0;
    std::string content_type;
    std::optional<std::string> text_content;
    std::optional<std::string> image_data_b64;
    std::optional<std::string> source_app;
    std::string created_at;
    std::string last_used_at;
    std::int64_t use_count = 0;
    bool is_pinned = false;
};

ClipExportDto export_dto_from_record(const ClipRecord& record);

// Every live clip, oldest capture first, converted row by row (so the pictures are held once, as
// Base64). Database errors propagate.
std::vector<ClipExportDto> read_export_items(DbState& db);

// The document: a JSON array indented by two spaces per level, one key per line, ": " between key
// and value, no final line break; "[]" when empty.
std::string export_document(const std::vector<ClipExportDto>& items);

// "nimbrel-export-<local date %Y-%m-%d>.json".
std::string export_file_name(const platform::Clock& clock);

// Where the export file goes: the Downloads folder, else the Desktop, else the current folder.
// A folder counts only when it exists.
std::filesystem::path export_folder(const platform::Environment& env);

}  // namespace nimbrel::clipboard
