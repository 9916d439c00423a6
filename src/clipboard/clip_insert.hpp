#pragma once
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "clipboard/clip_records.hpp"

// The one statement that adds rows to the clips table. The capture path, the history import and
// the synchronisation's pull all store their clips through it, each with its own values.
namespace nimbrel::clipboard {

// The values of a new row, viewed: the text and the picture are bound without a copy and must
// outlive the insert; a null pointer or no span stores NULL. A new row is never a tombstone.
struct ClipRow {
    std::string_view uuid;
    std::string_view device_id;
    std::string_view content_type;
    const std::string* text_content = nullptr;
    std::optional<std::span<const std::uint8_t>> image_data;
    std::string_view content_hash;
    const std::string* source_app = nullptr;
    std::string_view created_at;
    std::string_view last_used_at;
    std::string_view updated_at;
    std::int64_t use_count = 1;
    bool is_pinned = false;
};

// A clip copied or imported on this computer: a new uuid, device_id '', use_count 1, not
// pinned, and created_at = last_used_at = updated_at = now.
ClipRow local_clip_row(const NewClip& clip, std::string_view uuid, std::string_view now);

// The insert, prepared once on a connection the caller holds and run for any number of rows,
// inside whatever transaction the caller has open there.
class ClipInsert {
public:
    explicit ClipInsert(SQLite::Database& conn);

    // Stores the row and returns its id; throws the database error.
    std::int64_t insert(const ClipRow& row);

private:
    SQLite::Database& conn_;
    SQLite::Statement st_;
};

}  // namespace nimbrel::clipboard
