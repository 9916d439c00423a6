#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "clipboard/clip_database.hpp"
#include "clipboard/clip_records.hpp"

// Named groups of clips (tables collections and clip_collections). Errors are the database's.
namespace nimbrel::clipboard {

struct Collection {
    std::int64_t id = 0;
    std::string name;
    bool operator==(const Collection&) const = default;
};

// A new collection stamped now; a name that exists fails on the unique constraint. The name is
// stored as given (not trimmed, may be empty).
std::int64_t create_collection(DbState& db, const std::string& name);
// All collections by name (binary collation: upper case before lower case).
std::vector<Collection> list_collections(DbState& db);
// Deletes the collection and, through the foreign keys, its memberships. An unknown id is no error.
void delete_collection(DbState& db, std::int64_t id);
// Adds the clip to the collection; a pair that exists is left as it is. An unknown clip or
// collection fails the foreign-key check.
void add_to_collection(DbState& db, std::int64_t clip_id, std::int64_t collection_id);
// The collection's live clips, most recently used first (pinned clips are not put first).
std::vector<ClipSummary> get_collection_clips(DbState& db, std::int64_t collection_id, std::int64_t limit);

}  // namespace nimbrel::clipboard
