#include "sync/pull_writer.hpp"

#include <sqlite3.h>

#include <string>
#include <utility>

#include "framework/log.hpp"
#include "sync/sync_manager.hpp"

namespace nimbrel::sync {

PullWriter::~PullWriter() {
    if (open()) (void)conn_->tryExec("ROLLBACK");
}

SQLite::Database& PullWriter::conn() {
    if (!open()) conn_->exec("BEGIN IMMEDIATE");
    return conn_.db();
}

void PullWriter::applied() {
    if (++page_items_ >= kPageItems) (void)commit();
}

bool PullWriter::statement_failed() {
    if (open()) return false;
    lost_ += std::exchange(page_items_, 0);
    return true;
}

bool PullWriter::commit() {
    if (!open()) return page_items_ == 0;
    try {
        conn_->exec("COMMIT");
        page_items_ = 0;
        return true;
    } catch (const std::exception& e) {
        framework::log::error(kLogTarget, std::string("[Sync] Failed to store pulled clips: ") + e.what());
        (void)conn_->tryExec("ROLLBACK");
        lost_ += std::exchange(page_items_, 0);
        return false;
    }
}

bool PullWriter::open() { return sqlite3_get_autocommit(conn_->getHandle()) == 0; }

}  // namespace nimbrel::sync
