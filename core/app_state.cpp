/*
 * Keeps one object per key in two layers: those put explicitly, which win, and those made on first
 * use, which copies of a set share under one mutex. Reads of the put layer take no lock, because
 * with() changes only the new copy before returning it.
 */
#include "core/app_state.hpp"

#include <array>
#include <atomic>
#include <cstdint>

#include "core/error.hpp"

namespace qorva {

std::shared_ptr<void> FeatureSlots::find(Key key) const {
    if (const auto found = put_.find(key); found != put_.end()) return found->second;
    const std::lock_guard lock(made_->mutex);
    const auto made = made_->objects.find(key);
    return made == made_->objects.end() ? nullptr : made->second;
}

std::shared_ptr<void> FeatureSlots::find_or_make(Key key, const std::function<std::shared_ptr<void>()>& make) const {
    if (const auto found = put_.find(key); found != put_.end()) return found->second;
    const std::lock_guard lock(made_->mutex);
    auto& slot = made_->objects[key];
    // Runs under the mutex, so make must not come back to this set for an object not in put_. If
    // it throws, the slot stays null and the next call tries again.
    if (!slot) slot = make();
    return slot;
}

namespace {
std::atomic<std::uint64_t> g_made_sets{0};
}

// Numbers start at 1, so a fresh Kept entry with generation 0 matches no set.
FeatureSlots::Made::Made() : generation(++g_made_sets) {}

void* FeatureSlots::find_or_make_kept(Key key, const std::function<std::shared_ptr<void>()>& make) const {
    if (const auto found = put_.find(key); found != put_.end()) return found->second.get();
    struct Kept {
        const Made* made = nullptr;
        std::uint64_t generation = 0;
        Key key = nullptr;
        void* object = nullptr;
    };
    thread_local std::array<Kept, 16> kept;
    // Keys that fall on the same of the 16 entries displace each other, which costs only another
    // locked lookup.
    Kept& entry = kept[(reinterpret_cast<std::uintptr_t>(key) >> 4) % kept.size()];
    if (entry.made == made_.get() && entry.generation == made_->generation && entry.key == key) return entry.object;
    void* object = find_or_make(key, make).get();
    entry = Kept{made_.get(), made_->generation, key, object};
    return object;
}

std::shared_ptr<FeatureSlots> FeatureSlots::with(Key key, std::shared_ptr<void> value) const {
    auto copy = std::make_shared<FeatureSlots>();
    copy->put_ = put_;
    copy->made_ = made_;
    if (value) {
        copy->put_[key] = std::move(value);
    } else {
        // Empties the put layer only: an object in made_ under this key shows again.
        copy->put_.erase(key);
    }
    return copy;
}

const SecretKeyBytes& secret_key_of(const AppState& state) {
    if (!state.secret_key) throw internal_error_from("secret key is not loaded");
    return *state.secret_key;
}

void fail_missing_feature_state(std::string_view what) {
    throw internal_error_from("the application state has no " + std::string(what));
}

}  // namespace qorva
