#pragma once
#include <SQLiteCpp/Database.h>

#include <cstdint>

#include "clipboard/clip_database.hpp"

namespace nimbrel::sync {

// Writes what a sync round pulls in pages of one transaction each: a commit per statement made a
// pull of 1,000 clips wait seconds on the disk, and a page keeps the write lock short enough for
// the capture path. The round writes its merged states and cursors last, into the last page, so a
// stored cursor always stands for rows that are stored too. An open page that is not committed
// is rolled back.
class PullWriter {
public:
    static constexpr std::uint32_t kPageItems = 250;

    explicit PullWriter(clipboard::DbState& db) : conn_(db.acquire()) {}
    PullWriter(const PullWriter&) = delete;
    PullWriter& operator=(const PullWriter&) = delete;
    ~PullWriter();

    // The connection, inside the page's transaction. Throws when the transaction cannot begin.
    SQLite::Database& conn();

    // One item written; a full page is committed.
    void applied();

    // After a statement failed: SQLite may have rolled back the whole transaction with it (a full
    // disk, an I/O error), and with it the page's earlier items. True when it did.
    bool statement_failed();

    // Commits the open page; false (logged) when that failed and the page is lost.
    bool commit();

    // Items that were written but whose page was not stored; they come again in a later round.
    std::uint32_t lost() const { return lost_; }

private:
    bool open();

    clipboard::PooledConnection conn_;
    std::uint32_t page_items_ = 0;
    std::uint32_t lost_ = 0;
};

}  // namespace nimbrel::sync
