#include "services/products/product_cache.hpp"

#include "core/app_state.hpp"
#include "db/pool.hpp"
#include "services/products/find_product.hpp"

namespace qorva {

ProductCache::ProductCache(std::size_t capacity) : capacity_(capacity) {}

std::uint64_t ProductCache::current_count(const AppState& state) {
    if (pool_ != state.db.get()) {
        pool_ = state.db.get();
        count_ = pool_ ? &pool_->table_changes().count(db::ProductRow::table().table()) : nullptr;
        rows_.clear();
    }
    const std::uint64_t count = count_ ? count_->load(std::memory_order_acquire) : 0;
    if (count != filled_at_) {
        rows_.clear();
        filled_at_ = count;
    }
    return count;
}

std::shared_ptr<const db::ProductRow> ProductCache::kept(const AppState& state, std::int64_t id) {
    std::lock_guard lock(mutex_);
    current_count(state);
    const auto found = rows_.find(id);
    return found == rows_.end() ? nullptr : found->second;
}

std::shared_ptr<const db::ProductRow> ProductCache::find(const AppState& state, std::int64_t id) {
    std::uint64_t count = 0;
    {
        std::lock_guard lock(mutex_);
        count = current_count(state);
        if (const auto found = rows_.find(id); found != rows_.end()) return found->second;
    }
    // Read after the count was taken: a write that ends meanwhile moves the
    // count past it, so a row read just before that write's commit is not
    // kept beyond it.
    auto row = std::make_shared<const db::ProductRow>(find_product(state, id));
    std::lock_guard lock(mutex_);
    if (current_count(state) == count) {
        if (rows_.size() >= capacity_) rows_.clear();
        rows_[id] = row;
    }
    return row;
}

}  // namespace qorva
