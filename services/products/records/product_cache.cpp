#include "services/products/records/product_cache.hpp"

#include <atomic>

#include "core/app_state.hpp"
#include "db/pool.hpp"
#include "services/products/records/find_product.hpp"

namespace qorva {
namespace {

// The file change counter of an SQLite database: four bytes, big-endian,
// at offset 24 of its header.
constexpr std::size_t kChangeCounterOffset = 24;

// The header's word at offset 16: the page size (two bytes), then the file
// format's write and read versions, 1 and 1 in a rollback journal mode, 2
// and 2 in WAL mode (which another program may turn on at any time, and
// which stays on the file). Commits in WAL mode go to the log, not to the
// file's header, so the change counter then says nothing.
constexpr std::size_t kFormatVersionsOffset = 16;
constexpr std::uint32_t kRollbackVersions = 0x0101;

// The file's change counter now, in a rollback journal mode; nothing in any
// other mode or when the words cannot be read.
std::optional<std::uint32_t> change_counter(const MappedWord* versions, const MappedWord* counter) {
    const auto read_versions = versions ? versions->read_big_endian() : std::nullopt;
    const bool rollback = read_versions && (*read_versions & 0xFFFFu) == kRollbackVersions;
    return rollback && counter ? counter->read_big_endian() : std::nullopt;
}

std::atomic<std::uint64_t> g_next_identity{1};

// The row a thread was handed last, its own copy, and the version it was
// kept at. The thread reads the database file's words through mappings of
// its own, so nothing here is shared with another thread.
struct KeptOnThread {
    std::uint64_t cache = 0;
    const db::Pool* pool = nullptr;
    std::unique_ptr<MappedWord> versions;
    std::unique_ptr<MappedWord> counter;
    std::int64_t id = 0;
    std::uint32_t version = 0;
    std::shared_ptr<const db::ProductRow> row;
};

thread_local KeptOnThread t_kept;

}  // namespace

ProductCache::ProductCache(std::size_t capacity)
    : identity_(g_next_identity.fetch_add(1, std::memory_order_relaxed)), capacity_(capacity) {}

ProductCache::~ProductCache() = default;

ProductCache::Version ProductCache::current_version(const AppState& state) {
    if (pool_ != state.db.get()) {
        pool_ = state.db.get();
        versions_ = pool_ ? MappedWord::map(pool_->path(), kFormatVersionsOffset) : nullptr;
        counter_ = pool_ ? MappedWord::map(pool_->path(), kChangeCounterOffset) : nullptr;
        rows_.clear();
        filled_at_.reset();
    }
    // The journal mode first: the switch to WAL writes both words, so a
    // counter read after a rollback mode was seen covers every commit up
    // to that read. In any other mode nothing is kept.
    const Version now = change_counter(versions_.get(), counter_.get());
    if (now != filled_at_ || !now) {
        rows_.clear();
        filled_at_ = now;
    }
    return now;
}

std::shared_ptr<const db::ProductRow> ProductCache::kept(const AppState& state, std::int64_t id) {
    KeptOnThread& own = t_kept;
    const db::Pool* pool = state.db.get();
    // Still the row as stored while the file's counter has not moved since
    // it was kept: the test the shared rows go by.
    if (own.row && own.cache == identity_ && own.pool == pool && own.id == id) {
        const auto now = change_counter(own.versions.get(), own.counter.get());
        if (now && *now == own.version) return own.row;
    }
    std::shared_ptr<const db::ProductRow> row;
    Version at;
    {
        std::lock_guard lock(mutex_);
        at = current_version(state);
        if (const auto found = rows_.find(id); found != rows_.end()) row = found->second;
    }
    if (!row || !at || !pool) return row;
    if (own.cache != identity_ || own.pool != pool) {
        own.row.reset();
        own.versions = MappedWord::map(pool->path(), kFormatVersionsOffset);
        own.counter = MappedWord::map(pool->path(), kChangeCounterOffset);
        own.cache = identity_;
        own.pool = pool;
    }
    own.id = id;
    own.version = *at;
    own.row = std::make_shared<const db::ProductRow>(*row);
    return own.row;
}

std::shared_ptr<const db::ProductRow> ProductCache::find(const AppState& state, std::int64_t id) {
    Version version;
    {
        std::lock_guard lock(mutex_);
        version = current_version(state);
        if (const auto found = rows_.find(id); found != rows_.end()) return found->second;
    }
    // Read after the version was taken: a write that ends meanwhile moves it
    // past that, so a row read just before that write's commit is not kept
    // beyond it.
    auto row = std::make_shared<const db::ProductRow>(find_product(state, id));
    std::lock_guard lock(mutex_);
    if (version && current_version(state) == version) {
        if (rows_.size() >= capacity_) rows_.clear();
        rows_[id] = row;
    }
    return row;
}

}  // namespace qorva
