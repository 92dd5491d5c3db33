#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "db/pool.hpp"
#include "support/test_support.hpp"

namespace qorva::db {
namespace {

using qorva::testing::TempDir;

TEST(Pool, WaitsForAFreeConnectionThenTimesOut) {
    TempDir dir;
    auto pool = Pool::open(dir / "db.sqlite", PoolOptions{2, std::chrono::milliseconds(150), 5000});
    auto first = pool->acquire();
    auto second = pool->acquire();
    const auto started = std::chrono::steady_clock::now();
    try {
        pool->acquire();
        FAIL() << "expected a time-out";
    } catch (const DbError& failure) {
        EXPECT_EQ(failure.kind(), DbErrorKind::PoolTimedOut);
    }
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));

    // A connection given back in time is handed to the waiting caller.
    std::thread giver([lease = std::move(first)]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        auto drop = std::move(lease);
    });
    EXPECT_NO_THROW(pool->acquire());
    giver.join();
}

TEST(Pool, ConnectionsHaveForeignKeysAndComeBackClean) {
    TempDir dir;
    auto pool = Pool::open(dir / "db.sqlite", PoolOptions{1, std::chrono::milliseconds(1000), 5000});
    {
        auto connection = pool->acquire();
        connection->execute_script(
            "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
            "CREATE TABLE child (id INTEGER, parent_id INTEGER REFERENCES parent(id));");
        EXPECT_THROW(connection->execute("INSERT INTO child VALUES (1, 99)"), DbError);
        // Left inside an open transaction on purpose.
        connection->execute_script("BEGIN; INSERT INTO parent VALUES (1);");
    }
    auto connection = pool->acquire();
    EXPECT_FALSE(connection->in_transaction());
    Statement count(*connection, "SELECT count(*) FROM parent");
    ASSERT_TRUE(count.step());
    EXPECT_EQ(count.column_int64(0), 0);
}

TEST(Transaction, RollsBackUnlessCommitted) {
    TempDir dir;
    Connection connection(dir / "db.sqlite");
    connection.execute_script("CREATE TABLE t (id INTEGER)");
    {
        Transaction transaction(connection);
        connection.execute("INSERT INTO t VALUES (?)", {std::int64_t{1}});
    }
    {
        Transaction transaction(connection);
        connection.execute("INSERT INTO t VALUES (?)", {std::int64_t{2}});
        transaction.commit();
    }
    Statement statement(connection, "SELECT group_concat(id) FROM t");
    ASSERT_TRUE(statement.step());
    EXPECT_EQ(statement.column_text(0), "2");
}

}  // namespace
}  // namespace qorva::db

namespace qorva::db {
namespace {

// Five connections writing at once wait on each other instead of failing.
TEST(Pool, ConcurrentWritersAllSucceed) {
    TempDir dir;
    auto pool = Pool::open(dir / "db.sqlite");
    pool->acquire()->execute_script("CREATE TABLE t (worker INTEGER, n INTEGER)");
    std::vector<std::thread> workers;
    std::atomic<int> failures{0};
    for (int worker = 0; worker < 8; ++worker) {
        workers.emplace_back([&, worker] {
            for (int n = 0; n < 20; ++n) {
                try {
                    auto connection = pool->acquire();
                    Transaction transaction(*connection);
                    connection->execute("INSERT INTO t VALUES (?, ?)", {std::int64_t{worker}, std::int64_t{n}});
                    transaction.commit();
                } catch (const DbError&) {
                    ++failures;
                }
            }
        });
    }
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(failures.load(), 0);
    Statement count(*pool->acquire(), "SELECT count(*) FROM t");
    ASSERT_TRUE(count.step());
    EXPECT_EQ(count.column_int64(0), 160);
}

}  // namespace
}  // namespace qorva::db
