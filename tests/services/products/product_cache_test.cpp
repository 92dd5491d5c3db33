#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "services/products/records/product_cache.hpp"
#include "support/product_rows.hpp"
#include "services/products/product_test_support.hpp"

namespace qorva {
namespace {

using qorva::testing::execute_sql;
using qorva::testing::expect_api_error;

std::int64_t add_product(const AppState& state, const std::string& name) {
    db::ProductRow row;
    row.name = name;
    row.title = name;
    row.document_language = "en";
    row.project_type = "web";
    row.created_at = row.updated_at = "2026-01-01T00:00:00.000Z";
    return qorva::testing::insert_product_row(*state.db, row);
}

// A kept product goes with the next write of the product table, whichever
// product it changed, through the pool or not: the next lookup reads the
// rows as they are now.
TEST(ProductCache, KeepsProductsUntilTheProductTableIsWritten) {
    qorva::testing::TempDir dir;
    const AppState state = qorva::testing::test_app_state(dir);
    const auto first = add_product(state, "First");
    const auto second = add_product(state, "Second");
    ProductCache cache;

    EXPECT_EQ(cache.kept(state, first), nullptr);
    const auto found = cache.find(state, first);
    EXPECT_EQ(found->name, "First");
    const auto kept = cache.kept(state, first);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->name, "First");
    EXPECT_EQ(cache.kept(state, first), kept) << "the thread's own copy, found again";
    EXPECT_EQ(cache.find(state, first), found) << "from memory";

    execute_sql(state, "UPDATE project SET name = 'Renamed' WHERE id = ?", {first});
    EXPECT_EQ(cache.kept(state, first), nullptr);
    EXPECT_EQ(cache.find(state, first)->name, "Renamed");

    // Written by another program: seen through the database file itself.
    {
        db::Connection outside(state.db->path());
        outside.execute("UPDATE project SET name = 'From outside' WHERE id = ?", {first});
    }
    EXPECT_EQ(cache.kept(state, first), nullptr);
    EXPECT_EQ(cache.find(state, first)->name, "From outside");

    cache.find(state, second);
    execute_sql(state, "UPDATE project SET docs_path = '/elsewhere' WHERE id = ?", {first});
    EXPECT_EQ(cache.kept(state, second), nullptr) << "any write of the table";
    EXPECT_EQ(cache.find(state, first)->docs_path, "/elsewhere");

    execute_sql(state, "UPDATE project SET deleted = 1 WHERE id = ?", {second});
    expect_api_error([&] { cache.find(state, second); }, 404, "product.notFound");
    expect_api_error([&] { cache.find(state, 424242); }, 404, "product.notFound");
}

// A thread finds its own copy of a kept row again without the cache's lock:
// that copy goes with the next write, whoever writes, and another cache
// (another run's state) never hands it out.
TEST(ProductCache, AThreadsOwnCopyGoesWithTheNextWriteAndStaysWithItsCache) {
    qorva::testing::TempDir dir;
    const AppState state = qorva::testing::test_app_state(dir);
    const auto id = add_product(state, "Kept");
    ProductCache cache;
    ASSERT_EQ(cache.find(state, id)->name, "Kept");

    std::promise<void> asked;
    std::promise<void> written;
    std::thread reader([&, wrote = written.get_future()] {
        const auto before = cache.kept(state, id);
        EXPECT_TRUE(before && before->name == "Kept");
        EXPECT_EQ(cache.kept(state, id), before);
        ProductCache other;
        EXPECT_EQ(other.kept(state, id), nullptr) << "another cache's copy";
        EXPECT_EQ(cache.kept(state, id), before);
        asked.set_value();
        wrote.wait();
        EXPECT_EQ(cache.kept(state, id), nullptr) << "a copy older than the write";
        EXPECT_EQ(cache.find(state, id)->name, "Renamed");
        const auto after = cache.kept(state, id);
        EXPECT_TRUE(after && after->name == "Renamed");
    });
    asked.get_future().wait();
    {
        db::Connection outside(state.db->path());
        outside.execute("UPDATE project SET name = 'Renamed' WHERE id = ?", {id});
    }
    written.set_value();
    reader.join();
}

// Another program turns the file to WAL mode, whose commits leave the
// file's change counter where it was, and deletes a product while it
// holds the file open: the next lookup still sees the deletion.
TEST(ProductCache, SeesWritesMadeInWalMode) {
    qorva::testing::TempDir dir;
    const AppState state = qorva::testing::test_app_state(dir);
    const auto id = add_product(state, "Walled");
    ProductCache cache;

    db::Connection outside(state.db->path());
    outside.execute_script("PRAGMA journal_mode=WAL;");
    ASSERT_EQ(cache.find(state, id)->name, "Walled");
    outside.execute("UPDATE project SET deleted = 1 WHERE id = ?", {id});

    EXPECT_EQ(cache.kept(state, id), nullptr);
    expect_api_error([&] { cache.find(state, id); }, 404, "product.notFound");
}

}  // namespace
}  // namespace qorva
