#include "clipboard/sqlite_pool.hpp"

#include <sqlite3.h>

#include <string>
#include <vector>

#include "framework/named_thread.hpp"

namespace nimbrel::clipboard {
namespace {

// How much of the file each connection reads through a memory map instead of read(): a search
// that reads every clip then copies no page and makes no system call per page (a quarter less
// time). Mapped pages are clean pages of the file, shared with the page cache: the kernel may drop
// them at any time, and they are never the process's private memory.
constexpr long long kMemoryMapBytes = 256ll * 1024 * 1024;

}  // namespace

PooledConnection::PooledConnection(PooledConnection&& other) noexcept
    : pool_(other.pool_), conn_(std::move(other.conn_)) {
    other.pool_ = nullptr;
}

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
    if (this != &other) {
        give_back();
        pool_ = other.pool_;
        conn_ = std::move(other.conn_);
        other.pool_ = nullptr;
    }
    return *this;
}

PooledConnection::~PooledConnection() { give_back(); }

void PooledConnection::give_back() {
    if (pool_ != nullptr && conn_) pool_->release(std::move(conn_));
    pool_ = nullptr;
}

ConnectionPool::ConnectionPool(std::filesystem::path path, PoolOptions options,
                               std::shared_ptr<const platform::Clock> clock)
    : path_(std::move(path)), options_(options), clock_(std::move(clock)) {
    if (options_.reap_interval.count() > 0) {
        reaper_ = std::jthread([this](std::stop_token stop) {
            framework::run_thread_start_hooks();  // what every program thread gets (a signal stack)
            reaper_loop(stop);
        });
    }
}

ConnectionPool::~ConnectionPool() {
    if (reaper_.joinable()) {
        reaper_.request_stop();
        reaper_cv_.notify_all();
        reaper_.join();
    }
}

std::unique_ptr<ConnectionPool::Conn> ConnectionPool::open_connection() {
    auto conn = std::make_unique<Conn>();
    // "mode=rwc": read-write, created when missing. Each connection is used by one thread at a
    // time, so SQLite's own per-connection mutex is not needed.
    conn->db = std::make_unique<SQLite::Database>(path_.string(),
                                                  SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX,
                                                  static_cast<int>(options_.busy_timeout.count()));
    conn->db->exec("PRAGMA foreign_keys = ON");
    conn->db->exec("PRAGMA mmap_size = " + std::to_string(kMemoryMapBytes));
    conn->created = clock_->steady_now();
    conn->idle_since = conn->created;
    return conn;
}

bool ConnectionPool::healthy(Conn& conn) { return conn.db && conn.db->tryExec("SELECT 1") == SQLITE_OK; }

bool ConnectionPool::expired(const Conn& conn, std::chrono::steady_clock::time_point now) const {
    return now - conn.created >= options_.max_lifetime || now - conn.idle_since >= options_.idle_timeout;
}

PooledConnection ConnectionPool::acquire() {
    const auto deadline = std::chrono::steady_clock::now() + options_.acquire_timeout;
    std::unique_ptr<Conn> conn;
    bool open_new = false;
    {
        std::unique_lock lock(mutex_);
        if (waiters_.empty()) {
            if (!idle_.empty()) {
                conn = std::move(idle_.back());
                idle_.pop_back();
            } else if (open_ < options_.max_connections) {
                ++open_;
                open_new = true;
            }
        }
        if (!conn && !open_new) {
            Waiter me;
            waiters_.push_back(&me);
            bool served = me.cv.wait_until(lock, deadline, [&] { return me.handed || me.may_open; });
            if (!served) {
                waiters_.remove(&me);
                throw DbError("pool timed out while waiting for an open connection");
            }
            // Whoever served us took us off the list.
            if (me.handed) {
                conn = std::move(me.handed);
            } else {
                open_new = true;
            }
        }
    }

    try {
        // A connection that is stale or fails its test is replaced in the same slot.
        if (conn && (expired(*conn, clock_->steady_now()) || !healthy(*conn))) {
            conn.reset();
            open_new = true;
        }
        if (open_new) conn = open_connection();
    } catch (...) {
        std::lock_guard lock(mutex_);
        --open_;
        slot_freed_locked();
        throw;
    }
    return PooledConnection(this, std::move(conn));
}

void ConnectionPool::release(std::unique_ptr<Conn> conn) {
    // A caller that failed inside a transaction must not hand it on.
    if (conn->db && sqlite3_get_autocommit(conn->db->getHandle()) == 0) (void)conn->db->tryExec("ROLLBACK");
    auto now = clock_->steady_now();
    std::unique_ptr<Conn> closing;
    {
        std::lock_guard lock(mutex_);
        if (now - conn->created >= options_.max_lifetime) {
            closing = std::move(conn);
            --open_;
            slot_freed_locked();
        } else if (!waiters_.empty()) {
            Waiter* w = waiters_.front();
            waiters_.pop_front();
            w->handed = std::move(conn);
            w->cv.notify_one();
        } else {
            conn->idle_since = now;
            idle_.push_back(std::move(conn));
        }
    }
    // closing is destroyed here, outside the lock.
}

void ConnectionPool::slot_freed_locked() {
    if (waiters_.empty()) return;
    Waiter* w = waiters_.front();
    waiters_.pop_front();
    ++open_;
    w->may_open = true;
    w->cv.notify_one();
}

void ConnectionPool::reap() {
    std::vector<std::unique_ptr<Conn>> closing;
    {
        std::lock_guard lock(mutex_);
        auto now = clock_->steady_now();
        for (auto it = idle_.begin(); it != idle_.end();) {
            if (expired(**it, now)) {
                closing.push_back(std::move(*it));
                it = idle_.erase(it);
                --open_;
                slot_freed_locked();
            } else {
                ++it;
            }
        }
    }
}

void ConnectionPool::reaper_loop(std::stop_token stop) {
    std::unique_lock lock(reaper_mutex_);
    while (!stop.stop_requested()) {
        reaper_cv_.wait_for(lock, stop, options_.reap_interval, [] { return false; });
        if (stop.stop_requested()) break;
        lock.unlock();
        reap();
        lock.lock();
    }
}

std::size_t ConnectionPool::size() const {
    std::lock_guard lock(mutex_);
    return open_;
}

std::size_t ConnectionPool::idle_count() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
}

std::size_t ConnectionPool::waiting_count() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

}  // namespace nimbrel::clipboard
