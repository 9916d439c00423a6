#pragma once
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "clipboard/clip_records.hpp"

// Row reading and binding shared by the store's queries.
namespace nimbrel::clipboard {

void bind_optional_text(SQLite::Statement& st, int index, const std::optional<std::string>& value);
// Blobs are bound without a copy: the bytes must outlive the statement's execution.
void bind_blob(SQLite::Statement& st, int index, std::span<const std::uint8_t> bytes);
void bind_optional_blob(SQLite::Statement& st, int index, const std::optional<std::vector<std::uint8_t>>& value);

std::optional<std::string> optional_text(const SQLite::Column& column);
std::optional<std::vector<std::uint8_t>> optional_blob(const SQLite::Column& column);

// The current row of a select of id, content_type, text_content, image_data, content_hash,
// source_app, created_at, last_used_at, use_count, is_pinned.
ClipRecord read_clip_record(SQLite::Statement& st);

// All rows of a list query whose columns are id, content_type, text_content, has_image,
// source_app, created_at, last_used_at, use_count, is_pinned.
std::vector<ClipSummary> read_summaries(SQLite::Statement& st);

}  // namespace nimbrel::clipboard
