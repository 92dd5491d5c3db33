#include "services/products/records/product_cache.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "core/app_state.hpp"
#include "db/pool.hpp"
#include "services/products/records/find_product.hpp"

namespace qorva {
namespace {

// The file change counter of an SQLite database: four bytes, big-endian,
// at offset 24 of its header.
std::optional<std::uint32_t> file_change_counter(int file) {
    unsigned char bytes[4];
    if (file < 0 || ::pread(file, bytes, sizeof bytes, 24) != static_cast<ssize_t>(sizeof bytes)) return std::nullopt;
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

}  // namespace

ProductCache::ProductCache(std::size_t capacity) : capacity_(capacity) {}

ProductCache::~ProductCache() {
    if (file_ >= 0) ::close(file_);
}

ProductCache::Version ProductCache::current_version(const AppState& state) {
    if (pool_ != state.db.get()) {
        pool_ = state.db.get();
        if (file_ >= 0) ::close(file_);
        file_ = pool_ ? ::open(pool_->path().c_str(), O_RDONLY | O_CLOEXEC) : -1;
        rows_.clear();
    }
    const std::optional<std::uint32_t> now = file_change_counter(file_);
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
