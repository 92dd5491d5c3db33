// Product rows kept by id, for lookups made on every request of a
// product's files (the docs preview answers each file of a page), where the
// database round trip would cost more than the answer. The whole cache goes
// once the database file has been written by anyone (the server's pool,
// another program, a test's own connection): a rename, a new docs folder or
// a deletion is seen by the next request. While the file is in WAL mode
// (another program's doing, kept while that program has the file open),
// whose commits leave the file's header as it was, nothing is kept at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "core/mapped_word.hpp"
#include "db/product.hpp"

namespace qorva {

struct AppState;
namespace db {
class Pool;
}

class ProductCache {
public:
    explicit ProductCache(std::size_t capacity = 256);
    ~ProductCache();
    ProductCache(const ProductCache&) = delete;
    ProductCache& operator=(const ProductCache&) = delete;

    // The live product `id`, as find_product finds it (the same 404 and
    // 500), from memory when nothing has been written since it was read.
    std::shared_ptr<const db::ProductRow> find(const AppState& state, std::int64_t id);

    // Only from memory: nothing when the product is not kept or something
    // has been written since. Never waits for the database. Each thread
    // is handed a copy of its own, which it finds again without the lock
    // while nothing has been written: the I/O threads ask this of every
    // preview request, and a lock or a count they all touch would move
    // between their cores each time.
    std::shared_ptr<const db::ProductRow> kept(const AppState& state, std::int64_t id);

private:
    // What the kept rows were read at: the database file's change counter,
    // which moves with every commit of any connection, this process's or
    // another program's, in a rollback journal mode (the one start-up sets).
    // Nothing: unreadable or in another mode, and nothing is kept.
    using Version = std::optional<std::uint32_t>;

    // The version now; the rows kept go when it has moved. Under the lock,
    // which a read of the mapped counter does not hold up: it makes no
    // system call.
    Version current_version(const AppState& state);

    // Tells this cache's rows apart from another's (or an earlier one's at
    // the same address) in a thread's copy.
    const std::uint64_t identity_;
    const std::size_t capacity_;
    std::mutex mutex_;
    const db::Pool* pool_ = nullptr;  // whose file `counter_` is read from
    std::unique_ptr<MappedWord> versions_;  // the file format's versions: the journal mode
    std::unique_ptr<MappedWord> counter_;
    Version filled_at_;
    std::unordered_map<std::int64_t, std::shared_ptr<const db::ProductRow>> rows_;
};

}  // namespace qorva
