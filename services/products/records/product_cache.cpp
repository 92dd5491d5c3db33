#include "services/products/records/product_cache.hpp"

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

}  // namespace

ProductCache::ProductCache(std::size_t capacity) : capacity_(capacity) {}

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
    const auto versions = versions_ ? versions_->read_big_endian() : std::nullopt;
    const bool rollback = versions && (*versions & 0xFFFFu) == kRollbackVersions;
    const Version now = rollback && counter_ ? counter_->read_big_endian() : std::nullopt;
    if (now != filled_at_ || !now) {
        rows_.clear();
        filled_at_ = now;
    }
    return now;
}

std::shared_ptr<const db::ProductRow> ProductCache::kept(const AppState& state, std::int64_t id) {
    std::lock_guard lock(mutex_);
    current_version(state);
    const auto found = rows_.find(id);
    return found == rows_.end() ? nullptr : found->second;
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
