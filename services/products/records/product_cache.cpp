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

int ProductCache::database_file(const AppState& state) {
    if (pool_ != state.db.get()) {
        pool_ = state.db.get();
        if (file_ >= 0) ::close(file_);
        file_ = pool_ ? ::open(pool_->path().c_str(), O_RDONLY | O_CLOEXEC) : -1;
        rows_.clear();
        filled_at_.reset();
    }
    return file_;
}

// The read runs outside the lock, so requests on other threads do not queue
// behind it. A read that comes late, older than one already settled, only
// drops the rows once more: a row is kept only under the version read both
// before and after it was read.
ProductCache::Version ProductCache::read_version(const AppState& state) {
    int file = -1;
    {
        std::lock_guard lock(mutex_);
        file = database_file(state);
    }
    return file_change_counter(file);
}

bool ProductCache::settle(const AppState& state, Version now) {
    if (pool_ != state.db.get()) return false;
    if (now != filled_at_ || !now) {
        rows_.clear();
        filled_at_ = now;
    }
    return true;
}

std::shared_ptr<const db::ProductRow> ProductCache::kept(const AppState& state, std::int64_t id) {
    const Version now = read_version(state);
    std::lock_guard lock(mutex_);
    if (!settle(state, now)) return nullptr;
    const auto found = rows_.find(id);
    return found == rows_.end() ? nullptr : found->second;
}

std::shared_ptr<const db::ProductRow> ProductCache::find(const AppState& state, std::int64_t id) {
    const Version version = read_version(state);
    {
        std::lock_guard lock(mutex_);
        if (settle(state, version)) {
            if (const auto found = rows_.find(id); found != rows_.end()) return found->second;
        }
    }
    // Read after the version was taken: a write that ends meanwhile moves it
    // past that, so a row read just before that write's commit is not kept
    // beyond it.
    auto row = std::make_shared<const db::ProductRow>(find_product(state, id));
    const Version after = read_version(state);
    std::lock_guard lock(mutex_);
    if (version && after == version && settle(state, after)) {
        if (rows_.size() >= capacity_) rows_.clear();
        rows_[id] = row;
    }
    return row;
}

}  // namespace qorva
