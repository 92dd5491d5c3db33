// A rollback-journal file that another program reads (a read transaction left
// open): this process's writer keeps the file's pending lock while it waits
// to commit, so no new reader gets in. A reader of this process then learns
// at once that the database is busy instead of waiting a whole busy time-out
// on a connection and a worker that others need; once the writer's wait is
// over, reads go on.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "db/pool.hpp"
#include "db/write_gate.hpp"
#include "db_test_support.hpp"
#include "support/database_browser.hpp"
#include "support/test_support.hpp"

namespace qorva::db {
namespace {

using qorva::testing::DatabaseBrowser;
using qorva::testing::TempDir;
using testing::count_rows;
using namespace std::chrono_literals;

// A pool whose waits are long enough to see which of them a call takes,
// however loaded the machine (half a minute), on a file with a table t of
// one row.
std::shared_ptr<Pool> pool_with_one_row(const std::filesystem::path& path) {
    PoolOptions options;
    options.busy_timeout_ms = 30'000;
    options.write_wait = 30s;
    auto pool = connect_database(path, options);
    pool->acquire()->execute_script("CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (1);");
    return pool;
}

// Whether `call` ended because the database was busy; any other failure
// fails the test.
bool ended_busy(const std::function<void()>& call) {
    try {
        call();
        return false;
    } catch (const DbError& failure) {
        EXPECT_TRUE(failure.is_busy()) << failure.what();
        return true;
    }
}

TEST(HeldReader, AReadBesideAWriterWaitingForAnotherProgramsReaderIsToldBusySoon) {
    TempDir dir;
    const auto path = dir / "qorva.sqlite";
    const auto pool = pool_with_one_row(path);

    DatabaseBrowser browser(path);
    browser.run("BEGIN; SELECT count(*) FROM t;");

    std::promise<void> writing;
    auto write = std::async(std::launch::async, [&] {
        auto connection = pool->acquire();
        Transaction transaction(*connection);
        connection->execute("INSERT INTO t VALUES (2)");
        writing.set_value();
        transaction.commit();  // waits for the other program's reader
    });
    ASSERT_EQ(writing.get_future().wait_for(10s), std::future_status::ready) << "the write never began";

    // Until the writer is seen waiting for the other program, a read may
    // still get in; from then on each read is told at once.
    auto reader = pool->acquire();
    bool told_busy = false;
    const auto give_up_at = std::chrono::steady_clock::now() + 3s;
    while (!told_busy && std::chrono::steady_clock::now() < give_up_at) {
        const auto from = std::chrono::steady_clock::now();
        try {
            count_rows(*reader, "SELECT count(*) FROM t");
        } catch (const DbError& failure) {
            ASSERT_TRUE(failure.is_busy()) << failure.what();
            told_busy = true;
            EXPECT_LT(std::chrono::steady_clock::now() - from, 5s) << "the read waited along with the writer";
        }
    }
    EXPECT_TRUE(told_busy) << "no read met the writer's pending lock";
    EXPECT_EQ(write.wait_for(0s), std::future_status::timeout) << "the writer did not wait for the reader";

    browser.run("COMMIT");
    ASSERT_EQ(write.wait_for(10s), std::future_status::ready) << "the write did not end once the reader let go";
    EXPECT_NO_THROW(write.get());
    EXPECT_EQ(count_rows(*reader, "SELECT count(*) FROM t"), 2);
}

// The start's put-off parts and the clean-ups try their writes again and
// again while another program keeps its read open. Once the file is known
// held, each try gives up at once instead of keeping this process's reads
// out for its brief wait: a read beside tries one after another still gets in.
TEST(HeldReader, WritesThatMayGiveUpBesideAFileKnownHeldKeepNoReadOut) {
    TempDir dir;
    const auto path = dir / "qorva.sqlite";
    const auto pool = pool_with_one_row(path);
    struct Reset {
        ~Reset() { note_database_held_elsewhere(false); }
    } reset;

    DatabaseBrowser browser(path);
    browser.run("BEGIN; SELECT count(*) FROM t;");
    const auto try_write = [&] {
        const ShortWaitScope brief(200ms);
        auto connection = pool->acquire();
        Transaction transaction(*connection);
        connection->execute("INSERT INTO t VALUES (2)");
        transaction.commit();
    };
    // The first try learns that the file is held.
    EXPECT_TRUE(ended_busy(try_write)) << "the write got past the other program's reader";
    ASSERT_TRUE(database_held_elsewhere());

    std::atomic<bool> done{false};
    std::atomic<int> tries{0}, given_up{0};
    std::thread writer([&] {
        while (!done) {
            if (ended_busy(try_write)) ++given_up;
            ++tries;
            std::this_thread::sleep_for(20ms);
        }
    });
    auto reader = pool->acquire();
    int busy_reads = 0;
    for (int i = 0; i < 40; ++i) {
        if (ended_busy([&] { EXPECT_EQ(count_rows(*reader, "SELECT count(*) FROM t"), 1); })) ++busy_reads;
        std::this_thread::sleep_for(10ms);
    }
    const bool tried = qorva::testing::wait_until([&] { return tries >= 5; }, 10s);
    done = true;
    writer.join();
    EXPECT_TRUE(tried) << "the writer made " << tries << " tries in 10 s";
    EXPECT_EQ(busy_reads, 0) << "of 40 reads beside " << tries << " tries to write";
    EXPECT_EQ(given_up.load(), tries.load()) << "a write got past the other program's reader";

    // Once the other program lets go, the next try goes through and the
    // file is no longer taken as held.
    browser.run("COMMIT");
    EXPECT_FALSE(ended_busy(try_write));
    EXPECT_FALSE(database_held_elsewhere());
    EXPECT_EQ(count_rows(*reader, "SELECT count(*) FROM t"), 2);
}

}  // namespace
}  // namespace qorva::db
