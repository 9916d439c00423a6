#pragma once
#include <SQLiteCpp/Database.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/clock.hpp"

namespace nimbrel::clipboard {

// A failure of the database layer that is not SQLite's own (a pool time-out); SQLite's errors
// arrive as SQLite::Exception. Both are std::runtime_error and their what() is the text a page
// sees.
class DbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PoolOptions {
    std::size_t max_connections = 5;
    std::chrono::milliseconds acquire_timeout = std::chrono::seconds(30);
    // Idle connections are closed after this; connections older than max_lifetime are replaced.
    std::chrono::milliseconds idle_timeout = std::chrono::seconds(600);
    std::chrono::milliseconds max_lifetime = std::chrono::seconds(1800);
    std::chrono::milliseconds busy_timeout = std::chrono::seconds(5);
    // How often the background reaper closes expired idle connections; zero: no reaper thread.
    std::chrono::milliseconds reap_interval = std::chrono::seconds(60);
};

class ConnectionPool;

// One connection lent by the pool; it goes back when this is destroyed. A transaction left open
// is rolled back on return.
class PooledConnection {
public:
    PooledConnection() = default;
    PooledConnection(PooledConnection&& other) noexcept;
    PooledConnection& operator=(PooledConnection&& other) noexcept;
    PooledConnection(const PooledConnection&) = delete;
    PooledConnection& operator=(const PooledConnection&) = delete;
    ~PooledConnection();

    SQLite::Database& db() { return *conn_->db; }
    SQLite::Database* operator->() { return conn_->db.get(); }
    explicit operator bool() const { return conn_ != nullptr; }

    struct Conn {
        std::unique_ptr<SQLite::Database> db;
        std::chrono::steady_clock::time_point created;
        std::chrono::steady_clock::time_point idle_since;
    };

private:
    friend class ConnectionPool;
    PooledConnection(ConnectionPool* pool, std::unique_ptr<Conn> conn) : pool_(pool), conn_(std::move(conn)) {}
    void give_back();

    ConnectionPool* pool_ = nullptr;
    std::unique_ptr<Conn> conn_;
};

// A pool of SQLite connections to one database file. Every connection opens the file read-write
// (creating it), enforces foreign keys and waits up to busy_timeout on a locked database. At most
// max_connections exist; a caller that finds none free waits, in arrival order, up to
// acquire_timeout. A connection is tested before it is handed out; idle ones are closed after
// idle_timeout and old ones replaced after max_lifetime, measured on the given clock. The pool
// must outlive every connection it lends.
class ConnectionPool {
public:
    ConnectionPool(std::filesystem::path path, PoolOptions options, std::shared_ptr<const platform::Clock> clock);
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // Throws DbError on a time-out and SQLite::Exception when a connection cannot be opened.
    PooledConnection acquire();

    // Closes idle connections that passed their idle time or lifetime. The reaper thread calls it;
    // tests call it after moving the clock.
    void reap();

    const std::filesystem::path& path() const { return path_; }
    // Open connections, lent or idle.
    std::size_t size() const;
    std::size_t idle_count() const;
    // Callers waiting in acquire() for a connection.
    std::size_t waiting_count() const;

private:
    friend class PooledConnection;
    using Conn = PooledConnection::Conn;

    struct Waiter {
        std::condition_variable cv;
        std::unique_ptr<Conn> handed;  // a connection passed on by a returning caller
        bool may_open = false;         // a freed slot: the waiter opens its own connection
    };

    std::unique_ptr<Conn> open_connection();
    bool healthy(Conn& conn);
    bool expired(const Conn& conn, std::chrono::steady_clock::time_point now) const;
    void release(std::unique_ptr<Conn> conn);
    // With the lock held: one slot became free; lets the first waiter open a connection.
    void slot_freed_locked();
    void reaper_loop(std::stop_token stop);

    std::filesystem::path path_;
    PoolOptions options_;
    std::shared_ptr<const platform::Clock> clock_;

    mutable std::mutex mutex_;
    std::deque<std::unique_ptr<Conn>> idle_;
    std::list<Waiter*> waiters_;
    std::size_t open_ = 0;  // connections that exist or are being opened

    std::mutex reaper_mutex_;
    std::condition_variable_any reaper_cv_;
    std::jthread reaper_;
};

}  // namespace nimbrel::clipboard
