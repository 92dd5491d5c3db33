#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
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

// Shut-down closes the pool: a caller already waiting for a connection is
// refused once the lent one comes back (closed, not handed on), and no
// connection is opened in its place to keep the file open.
TEST(Pool, ACloseRefusesTheCallersWaitingAndOpensNoNewConnection) {
    TempDir dir;
    auto pool = Pool::open(dir / "db.sqlite", PoolOptions{1, std::chrono::seconds(20), 5000});
    std::optional<PooledConnection> lent(pool->acquire());
    std::atomic<bool> waiting{false};
    std::string refusal;
    std::thread waiter([&] {
        waiting = true;
        try {
            pool->acquire();
            refusal = "a connection";
        } catch (const DbError& failure) {
            refusal = failure.what();
        }
    });
    while (!waiting) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // into its wait
    EXPECT_EQ(pool->close(), 1u);
    lent.reset();
    waiter.join();
    EXPECT_NE(refusal.find("the database is closed"), std::string::npos) << refusal;
    EXPECT_THROW(pool->acquire(), DbError);
}

// The descriptors of this process open on `file` (the database file, its
// journal and its write-ahead log).
int descriptors_on(const std::filesystem::path& file) {
    int count = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code link_error;
        const auto target = std::filesystem::read_symlink(entry.path(), link_error);
        if (!link_error && target.native().starts_with(file.native())) ++count;
    }
    return count;
}

// A connection lent at the close is closed when it comes back, not kept:
// once the last holder has given its own back, the pool holds the file no
// more, so another program may take it.
TEST(Pool, AConnectionHandedBackAfterTheCloseIsClosed) {
    TempDir dir;
    const auto file = std::filesystem::canonical(dir.path()) / "db.sqlite";
    auto pool = Pool::open(file, PoolOptions{2, std::chrono::seconds(5), 5000});
    std::optional<PooledConnection> first(pool->acquire());
    std::optional<PooledConnection> second(pool->acquire());
    ASSERT_GT(descriptors_on(file), 0);
    EXPECT_EQ(pool->close(), 2u);
    first.reset();
    EXPECT_GT(descriptors_on(file), 0) << "the other is still lent";
    second.reset();
    EXPECT_EQ(descriptors_on(file), 0) << "a connection handed back after the close was kept open";
    EXPECT_EQ(pool->close(), 0u);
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

// Writers of the process take turns at the pool's write gate, never in
// SQLite's busy handler: with a busy time-out of zero any collision there
// would fail at once. Transactions, lone statements and scripts all queue.
TEST(Pool, WritersOfTheProcessNeverMeetInTheBusyHandler) {
    TempDir dir;
    auto pool = Pool::open(dir / "db.sqlite", PoolOptions{5, std::chrono::milliseconds(10000), 0});
    pool->acquire()->execute_script("CREATE TABLE t (worker INTEGER, n INTEGER)");
    std::vector<std::thread> workers;
    std::atomic<int> failures{0};
    for (int worker = 0; worker < 8; ++worker) {
        workers.emplace_back([&, worker] {
            for (int n = 0; n < 40; ++n) {
                try {
                    auto connection = pool->acquire();
                    const std::vector<DbValue> row{std::int64_t{worker}, std::int64_t{n}};
                    switch (n % 4) {
                        case 0: {
                            Transaction transaction(*connection);
                            connection->execute("INSERT INTO t VALUES (?, ?)", row);
                            transaction.commit();
                            break;
                        }
                        case 1: {
                            // Deferred: reads first, writes later.
                            Transaction transaction(*connection, Transaction::Mode::Deferred);
                            Statement read(*connection, "SELECT count(*) FROM t");
                            read.step();
                            read.reset();
                            connection->execute("INSERT INTO t VALUES (?, ?)", row);
                            transaction.commit();
                            break;
                        }
                        case 2: connection->execute("INSERT INTO t VALUES (?, ?)", row); break;
                        default:
                            connection->execute_script("INSERT INTO t VALUES (" + std::to_string(worker) + ", " +
                                                       std::to_string(n) + ")");
                    }
                } catch (const DbError& failure) {
                    ADD_FAILURE() << failure.what();
                    ++failures;
                }
            }
        });
    }
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(failures.load(), 0);
    Statement count(*pool->acquire(), "SELECT count(*) FROM t");
    ASSERT_TRUE(count.step());
    EXPECT_EQ(count.column_int64(0), 320);
}

// A thread writing through one connection that starts a write on another
// would wait for itself: it is refused at once instead of after the wait.
TEST(Pool, ASecondWriterOnTheSameThreadIsRefusedAtOnce) {
    TempDir dir;
    auto pool = Pool::open(dir / "db.sqlite");
    pool->acquire()->execute_script("CREATE TABLE t (n INTEGER)");
    auto first = pool->acquire();
    Transaction transaction(*first);
    first->execute("INSERT INTO t VALUES (1)");
    auto second = pool->acquire();
    Statement read(*second, "SELECT count(*) FROM t");
    EXPECT_TRUE(read.step());  // reads are not gated
    read.reset();
    try {
        second->execute("INSERT INTO t VALUES (2)");
        FAIL() << "expected a refusal";
    } catch (const DbError& failure) {
        EXPECT_EQ(failure.sqlite_code(), 5);  // SQLITE_BUSY
        EXPECT_NE(std::string(failure.what()).find("this thread is writing through another connection"),
                  std::string::npos)
            << failure.what();
    }
    transaction.commit();
    EXPECT_NO_THROW(second->execute("INSERT INTO t VALUES (2)"));
}

}  // namespace
}  // namespace qorva::db
