#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "clipboard/clip_database.hpp"
#include "clipboard/clip_records.hpp"
#include "clipboard/history_export.hpp"

// Import of an export document: clips the store does not hold yet are added as new clips.
namespace nimbrel::clipboard {

// A document or file that cannot be read; what() is the page's text. It names a position (line
// and column, or a byte offset) and never quotes the document.
class ImportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Import files above this size are refused before they are read.
inline constexpr std::uint64_t kMaxImportFileBytes = 1ull << 30;

// Reads the whole document strictly: a JSON array whose items are objects (keys in any order,
// unknown keys ignored) or arrays of the nine values in key order. A key given twice, a missing
// required key (id, content_type, created_at, last_used_at, use_count, is_pinned), a value of the
// wrong type or a syntax error rejects the whole document.
std::vector<ClipExportDto> parse_export_document(std::string_view text);

// The hash an imported clip is stored with: "import_" + SHA-256 of the content (the picture bytes
// or the text). Only clips of an earlier import carry it.
std::string import_hash(std::string_view content);

// The clip an item adds, or nothing when it has no usable content: an image needs canonical
// Base64 of at least one byte, any other type a text (empty allowed).
std::optional<NewClip> import_clip_item(const ClipExportDto& item);

// Parses the document (nothing is stored when it is rejected), then adds its items one by one in
// document order, skipping those without content and those whose import hash a live clip carries
// already; a failed insert is skipped too. Returns the number of clips added.
std::int64_t import_history_document(DbState& db, std::string_view document);

// The text of the import file at the path: only an existing regular file, at most
// kMaxImportFileBytes, valid UTF-8. Throws ImportError "Read error: <error>".
std::string read_import_file(const std::string& path);

}  // namespace nimbrel::clipboard
