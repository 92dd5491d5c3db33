#include "services/products/records/product_cache.hpp"

#include "core/app_state.hpp"
#include "db/pool.hpp"
#include "services/products/records/find_product.hpp"

namespace qorva {
namespace {

// The file change counter of an SQLite database: four bytes, big-endian,
// at offset 24 of its header.
constexpr std::size_t kChangeCounterOffset = 24;

}  // namespace

ProductCache::ProductCache(std::size_t capacity) : capacity_(capacity) {}

ProductCache::~ProductCache() = default;

ProductCache::Version ProductCache::current_version(const AppState& state) {
    if (pool_ != state.db.get()) {
        pool_ = state.db.get();
        counter_ = pool_ ? MappedWord::map(pool_->path(), kChangeCounterOffset) : nullptr;
        rows_.clear();
        filled_at_.reset();
    }
    const Version now = counter_ ? counter_->read_big_endian() : std::nullopt;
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
