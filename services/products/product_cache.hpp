// Product rows kept by id, for lookups made on every request of a
// product's files (the docs preview answers each file of a page), where the
// database round trip would cost more than the answer. The whole cache goes
// once the product table has been written through the database pool: a
// rename, a new docs folder or a deletion is seen by the next request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "db/product.hpp"
#include "db/table_changes.hpp"

namespace qorva {

struct AppState;
namespace db {
class Pool;
}

class ProductCache {
public:
    explicit ProductCache(std::size_t capacity = 256);

    // The live product `id`, as find_product finds it (the same 404 and
    // 500), from memory when the table has not been written since it was
    // read.
    std::shared_ptr<const db::ProductRow> find(const AppState& state, std::int64_t id);

    // Only from memory: nothing when the product is not kept or the table
    // has been written since. Never waits for the database.
    std::shared_ptr<const db::ProductRow> kept(const AppState& state, std::int64_t id);

private:
    // The product table's write count; the rows kept go when it has moved.
    // Under the lock.
    std::uint64_t current_count(const AppState& state);

    const std::size_t capacity_;
    std::mutex mutex_;
    const db::Pool* pool_ = nullptr;  // whose count `count_` is
    const db::TableChanges::Count* count_ = nullptr;
    std::uint64_t filled_at_ = 0;
    std::unordered_map<std::int64_t, std::shared_ptr<const db::ProductRow>> rows_;
};

}  // namespace qorva
