#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <thread>

#include "clipboard/sqlite_pool.hpp"
#include "store_test_support.hpp"
#include "support/eventually.hpp"

namespace nimbrel::clipboard {
namespace {

using test::TempDir;

struct PoolFixture : ::testing::Test {
    TempDir dir;
    std::shared_ptr<platform::fake::FakeClock> clock = std::make_shared<platform::fake::FakeClock>();

    std::unique_ptr<ConnectionPool> make(PoolOptions options = {}) {
        options.reap_interval = std::chrono::milliseconds(0);
        return std::make_unique<ConnectionPool>(dir / "pool.db", options, clock);
    }
};

TEST_F(PoolFixture, EveryConnectionEnforcesForeignKeysAndWaitsOnBusy) {
    auto pool = make();
    std::vector<PooledConnection> held;
    for (int i = 0; i < 5; ++i) {
        held.push_back(pool->acquire());
        SQLite::Statement fk(held.back().db(), "PRAGMA foreign_keys");
        ASSERT_TRUE(fk.executeStep());
        EXPECT_EQ(fk.getColumn(0).getInt(), 1) << "connection " << i;
        SQLite::Statement busy(held.back().db(), "PRAGMA busy_timeout");
        ASSERT_TRUE(busy.executeStep());
        EXPECT_EQ(busy.getColumn(0).getInt(), 5000) << "connection " << i;
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "pool.db"));
}

TEST_F(PoolFixture, NeverOpensMoreThanFiveAndTimesOut) {
    PoolOptions options;
    options.acquire_timeout = std::chrono::milliseconds(150);
    auto pool = make(options);
    std::vector<PooledConnection> held;
    for (int i = 0; i < 5; ++i) held.push_back(pool->acquire());
    EXPECT_EQ(pool->size(), 5u);
    auto start = std::chrono::steady_clock::now();
    try {
        (void)pool->acquire();
        FAIL() << "a sixth connection was handed out";
    } catch (const DbError& e) {
        EXPECT_EQ(std::string(e.what()), "pool timed out while waiting for an open connection");
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    held.pop_back();
    EXPECT_EQ(pool->idle_count(), 1u);
    auto again = pool->acquire();  // the returned one is reused
    EXPECT_EQ(pool->size(), 5u);
}

TEST_F(PoolFixture, WaitersAreServedInArrivalOrder) {
    PoolOptions options;
    options.max_connections = 1;
    auto pool = make(options);
    auto first = pool->acquire();

    std::mutex m;
    std::vector<int> order;
    std::vector<std::thread> threads;
    bool queued_one_by_one = true;
    for (int i = 0; i < 4 && queued_one_by_one; ++i) {
        threads.emplace_back([&, i] {
            auto conn = pool->acquire();
            std::lock_guard g(m);
            order.push_back(i);
        });
        // Each thread queues before the next one starts.
        const auto queued = static_cast<std::size_t>(i) + 1;
        queued_one_by_one = nimbrel::test::eventually([&] { return pool->waiting_count() == queued; });
        EXPECT_TRUE(queued_one_by_one) << pool->waiting_count() << " waiting, expected " << queued;
    }
    first = PooledConnection();  // hands the connection to the first waiter
    for (auto& t : threads) t.join();
    if (!queued_one_by_one) return;
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(pool->size(), 1u);
}

TEST_F(PoolFixture, IdleConnectionsCloseAndOldOnesAreReplaced) {
    auto pool = make();
    { auto a = pool->acquire(); auto b = pool->acquire(); }
    EXPECT_EQ(pool->size(), 2u);
    clock->advance(std::chrono::seconds(599));
    pool->reap();
    EXPECT_EQ(pool->size(), 2u) << "closed before 600 s of idleness";
    clock->advance(std::chrono::seconds(1));
    pool->reap();
    EXPECT_EQ(pool->size(), 0u);

    // A connection in use past its lifetime is closed when it comes back.
    auto c = pool->acquire();
    clock->advance(std::chrono::seconds(1800));
    c = PooledConnection();
    EXPECT_EQ(pool->size(), 0u);
    EXPECT_EQ(pool->idle_count(), 0u);
}

TEST_F(PoolFixture, AConnectionComesBackWithoutAnOpenTransaction) {
    auto pool = make();
    {
        auto conn = pool->acquire();
        conn->exec("CREATE TABLE t (x INTEGER)");
        conn->exec("BEGIN");
        conn->exec("INSERT INTO t VALUES (1)");
        // Returned with the transaction open, as after an error in the middle of one.
    }
    auto conn = pool->acquire();
    EXPECT_NO_THROW(conn->exec("BEGIN; COMMIT"));
    SQLite::Statement count(conn.db(), "SELECT count(*) FROM t");
    ASSERT_TRUE(count.executeStep());
    EXPECT_EQ(count.getColumn(0).getInt(), 0);
}

TEST_F(PoolFixture, AFailedOpenFreesItsSlot) {
    PoolOptions options;
    options.max_connections = 1;
    options.acquire_timeout = std::chrono::milliseconds(200);
    options.reap_interval = std::chrono::milliseconds(0);
    auto pool = std::make_unique<ConnectionPool>(dir / "missing" / "pool.db", options, clock);
    EXPECT_THROW((void)pool->acquire(), SQLite::Exception);
    EXPECT_THROW((void)pool->acquire(), SQLite::Exception) << "the slot leaked, the second call would time out";
    EXPECT_EQ(pool->size(), 0u);
}

}  // namespace
}  // namespace nimbrel::clipboard
