#include "clipboard/clip_insert.hpp"

#include <string>

#include "clipboard/sql_rows.hpp"

namespace nimbrel::clipboard {
namespace {

void bind_text(SQLite::Statement& st, int index, std::string_view text) { st.bind(index, std::string(text)); }

void bind_optional_text(SQLite::Statement& st, int index, const std::string* text) {
    if (text) {
        st.bindNoCopy(index, *text);
    } else {
        st.bind(index);
    }
}

}  // namespace

ClipRow local_clip_row(const NewClip& clip, std::string_view uuid, std::string_view now) {
    ClipRow row;
    row.uuid = uuid;
    row.content_type = content_type_name(clip.content_type);
    row.text_content = clip.text_content ? &*clip.text_content : nullptr;
    if (clip.image_data) row.image_data = std::span<const std::uint8_t>(*clip.image_data);
    row.content_hash = clip.content_hash;
    row.source_app = clip.source_app ? &*clip.source_app : nullptr;
    row.created_at = now;
    row.last_used_at = now;
    row.updated_at = now;
    return row;
}

ClipInsert::ClipInsert(SQLite::Database& conn)
    : conn_(conn),
      st_(conn,
          "INSERT INTO clips (uuid, device_id, content_type, text_content, image_data, content_hash, source_app, "
          "created_at, last_used_at, updated_at, use_count, is_pinned) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)") {}

std::int64_t ClipInsert::insert(const ClipRow& row) {
    // A failed earlier row leaves its error on the statement; the reset clears it and is no error.
    (void)st_.tryReset();
    bind_text(st_, 1, row.uuid);
    bind_text(st_, 2, row.device_id);
    bind_text(st_, 3, row.content_type);
    bind_optional_text(st_, 4, row.text_content);
    if (row.image_data) {
        bind_blob(st_, 5, *row.image_data);
    } else {
        st_.bind(5);
    }
    bind_text(st_, 6, row.content_hash);
    bind_optional_text(st_, 7, row.source_app);
    bind_text(st_, 8, row.created_at);
    bind_text(st_, 9, row.last_used_at);
    bind_text(st_, 10, row.updated_at);
    st_.bind(11, row.use_count);
    st_.bind(12, row.is_pinned ? 1 : 0);
    // The row's text is bound without a copy: no binding outlives this call.
    try {
        st_.exec();
    } catch (...) {
        (void)st_.tryReset();
        st_.clearBindings();
        throw;
    }
    st_.clearBindings();
    return conn_.getLastInsertRowid();
}

}  // namespace nimbrel::clipboard
