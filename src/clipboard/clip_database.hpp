#pragma once
#include <filesystem>
#include <memory>

#include "clipboard/sqlite_pool.hpp"
#include "platform/clock.hpp"

namespace nimbrel::clipboard {

// Opens the clip database at the path: creates the pool (PoolOptions' defaults: at most 5
// connections, busy time-out 5 s), brings the schema up to date (tables, indexes, the removal of
// the old full-text index, the synchronisation columns with their back-fill) and switches the file
// to auto-vacuum FULL, compacting it once when it was not. Throws the first error that is not
// ignored (SQLite::Exception or DbError); every step is idempotent, so a later open repeats it.
std::shared_ptr<ConnectionPool> open_database(const std::filesystem::path& path,
                                              std::shared_ptr<const platform::Clock> clock,
                                              PoolOptions options = {});

// The managed state through which every command and task reaches the clip database: the pool and
// the clock the store stamps its times with. Registered by set-up; lives until the process ends.
class DbState {
public:
    DbState(std::shared_ptr<ConnectionPool> pool, std::shared_ptr<const platform::Clock> clock)
        : pool_(std::move(pool)), clock_(std::move(clock)) {}

    ConnectionPool& pool() { return *pool_; }
    PooledConnection acquire() { return pool_->acquire(); }
    const platform::Clock& clock() const { return *clock_; }

private:
    std::shared_ptr<ConnectionPool> pool_;
    std::shared_ptr<const platform::Clock> clock_;
};

}  // namespace nimbrel::clipboard
