#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clipboard/clip_database.hpp"
#include "clipboard/clip_records.hpp"
#include "clipboard/history_export.hpp"
#include "framework/log.hpp"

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

// Why an item adds no clip.
enum class ImportSkip {
    None,
    NoContent,        // no text, or a picture without Base64 of at least one byte
    TextTooLarge,     // a text above the capture cap (kMaxTextBytes)
    NotPng,           // picture bytes that are not a PNG
    PictureTooLarge,  // a PNG above the capture's byte cap or the pixel cap
};

// The clip an item adds, or nothing when it is to be skipped (the reason in skip): an image needs
// canonical Base64 of a PNG within the capture's caps, any other type a text (empty allowed)
// within the capture's text cap.
std::optional<NewClip> import_clip_item(const ClipExportDto& item, ImportSkip* skip = nullptr);

// What one import did.
struct ImportResult {
    std::int64_t added = 0;
    std::int64_t already_present = 0;  // same import hash as a live clip
    std::int64_t no_content = 0;
    std::int64_t text_too_large = 0;
    std::int64_t not_png = 0;
    std::int64_t picture_too_large = 0;
    std::int64_t failed = 0;  // the database refused the insert
};

// Parses the document (nothing is stored when it is rejected), then adds its items in document
// order, skipping those the capture rules refuse and those whose import hash a live clip carries
// already. Items are stored in batched transactions; when a batch fails, its items are stored one
// by one so that one item that cannot be stored costs no other. Each failed insert is logged at
// error level with the item's kind and the database's reason.
ImportResult import_history_document(DbState& db, std::string_view document);

// The log lines that follow a finished import: what was skipped and why, how many clips could not
// be stored, and the history limit's effect when max_clips keeps fewer clips than were added.
std::vector<std::pair<framework::log::Level, std::string>> import_report_lines(const ImportResult& result,
                                                                    std::uint64_t max_clips);

// How many of the clips just added the history keeps at max_clips: they are the most recently
// used unpinned clips, so the smaller of the two.
std::int64_t imported_clips_kept(const ImportResult& result, std::uint64_t max_clips);

// The text of the import file at the path: only an existing regular file, at most
// kMaxImportFileBytes, valid UTF-8. Throws ImportError "Read error: <error>".
std::string read_import_file(const std::string& path);

}  // namespace nimbrel::clipboard
