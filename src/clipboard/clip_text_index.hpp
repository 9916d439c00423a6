#pragma once
#include <SQLiteCpp/Database.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "clipboard/clip_database.hpp"

// The text index of the clips: an FTS5 table of the clips' texts cut into trigrams, kept in step
// with the clips table by triggers. It only narrows a search down to candidates; what a search
// returns is always decided by the search's LIKE statement on the clips themselves.
namespace nimbrel::clipboard {

inline constexpr const char* kTextIndexTable = "clips_text_index";

// Creates the index table and its triggers when the database has none. A database that already
// holds clips gets them as one pending range of ids for the background build
// (build_text_index_batch); until that range is empty the index is not complete and searches do
// not use it. Cheap: no clip is read. Throws the database error.
void ensure_text_index(SQLite::Database& conn);

// True when the index exists and holds every clip.
bool text_index_complete(SQLite::Database& conn);

// Indexes up to `rows` ids of the pending range in one transaction. Returns true while ids
// remain pending. Throws the database error.
bool build_text_index_batch(DbState& db, int rows);

// Builds the pending range on a thread of its own at low priority, in small transactions with
// pauses between them so captures never wait long for the write lock. Starts after `delay`, so
// that start-up has the processor first. A failure is logged and left for the next start.
void start_text_index_build(std::shared_ptr<DbState> db, std::chrono::milliseconds delay);

// Whether a query can be answered through the index: it must hold at least 3 characters (one
// trigram), be valid UTF-8 and hold no NUL (a MATCH text ends at the first NUL).
bool text_index_serves(std::string_view query);

// The FTS5 query of the literal text: one phrase in double quotes, each quote inside doubled, so
// nothing in the text is read as query syntax.
std::string text_index_phrase(std::string_view query);

}  // namespace nimbrel::clipboard
