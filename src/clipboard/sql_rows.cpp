#include "clipboard/sql_rows.hpp"

#include <climits>

#include "clipboard/sqlite_pool.hpp"

namespace nimbrel::clipboard {

void bind_optional_text(SQLite::Statement& st, int index, const std::optional<std::string>& value) {
    if (value) {
        st.bindNoCopy(index, *value);
    } else {
        st.bind(index);
    }
}

void bind_blob(SQLite::Statement& st, int index, std::span<const std::uint8_t> bytes) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) throw DbError("string or blob too big");
    // An empty span may have no data pointer; SQLite would then store NULL instead of an empty blob.
    static const std::uint8_t kEmpty = 0;
    st.bindNoCopy(index, bytes.empty() ? &kEmpty : bytes.data(), static_cast<int>(bytes.size()));
}

void bind_optional_blob(SQLite::Statement& st, int index, const std::optional<std::vector<std::uint8_t>>& value) {
    if (value) {
        bind_blob(st, index, *value);
    } else {
        st.bind(index);
    }
}

std::optional<std::string> optional_text(const SQLite::Column& column) {
    if (column.isNull()) return std::nullopt;
    return column.getString();
}

std::optional<std::vector<std::uint8_t>> optional_blob(const SQLite::Column& column) {
    if (column.isNull()) return std::nullopt;
    const auto* data = static_cast<const std::uint8_t*>(column.getBlob());
    int size = column.getBytes();
    if (data == nullptr || size <= 0) return std::vector<std::uint8_t>{};
    return std::vector<std::uint8_t>(data, data + size);
}

ClipRecord read_clip_record(SQLite::Statement& st) {
    ClipRecord r;
    r.id = st.getColumn(0).getInt64();
    r.content_type = parse_content_type(st.getColumn(1).getString());
    r.text_content = optional_text(st.getColumn(2));
    r.image_data = optional_blob(st.getColumn(3));
    r.content_hash = st.getColumn(4).getString();
    r.source_app = optional_text(st.getColumn(5));
    r.created_at = st.getColumn(6).getString();
    r.last_used_at = st.getColumn(7).getString();
    r.use_count = st.getColumn(8).getInt64();
    r.is_pinned = st.getColumn(9).getInt64() != 0;
    return r;
}

std::vector<ClipSummary> read_summaries(SQLite::Statement& st) {
    std::vector<ClipSummary> out;
    while (st.executeStep()) {
        ClipSummary s;
        s.id = st.getColumn(0).getInt64();
        s.content_type = parse_content_type(st.getColumn(1).getString());
        // The text straight from SQLite's buffer: only the bounded preview is copied.
        const auto text = st.getColumn(2);
        if (!text.isNull()) {
            const char* data = text.getText();
            const auto size = static_cast<std::size_t>(text.getBytes());
            set_summary_text(s, std::string_view(data, size));
        }
        s.has_image = st.getColumn(3).getInt64() != 0;
        s.source_app = optional_text(st.getColumn(4));
        s.created_at = st.getColumn(5).getString();
        s.last_used_at = st.getColumn(6).getString();
        s.use_count = st.getColumn(7).getInt64();
        s.is_pinned = st.getColumn(8).getInt64() != 0;
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace nimbrel::clipboard
