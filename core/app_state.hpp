// The application state every handler and job receives: the frame every
// feature stands on, and the slots where features keep their own state.
//
// Copies are cheap: every member is a shared handle, so all copies see the
// same registry, hub, pool and feature state. The frame names no feature:
// a feature's state (its locks, registries, services) lives in a slot of
// its own type, filled by app/startup.cpp and read through the feature's own
// accessor (exploration_service(state), chapter_locks(state), ...). Adding a
// feature touches its own folder, api/ and app/ only.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

namespace qorva {

struct AppConfig;
class TaskRegistry;
class TaskExecutor;
class RealtimeHub;
class OutboundHttpClient;
class PlatformClient;
namespace db {
class Pool;
}
// The 32-byte key of the secret cipher.
using SecretKeyBytes = std::array<std::uint8_t, 32>;

// One shared object per type. A slot set is shared by the copies of a state;
// putting an object gives the state a set of its own (copy on write), so a
// copy made for another server keeps its own objects, as a member would.
// An object a feature makes on first use (make_feature_state) is shared by
// every state that comes from the same start, whenever it was copied.
class FeatureSlots {
public:
    using Key = const void*;

    std::shared_ptr<void> find(Key key) const;
    std::shared_ptr<void> find_or_make(Key key, const std::function<std::shared_ptr<void>()>& make) const;
    // The same object, by address: it lives as long as this set (and its
    // copies) does. Asked on every request by some features, it is found
    // without the lock (and without a count of owners shared by every
    // thread) once this thread has found it.
    void* find_or_make_kept(Key key, const std::function<std::shared_ptr<void>()>& make) const;
    // A copy of this set with the slot filled (or emptied, for null).
    std::shared_ptr<FeatureSlots> with(Key key, std::shared_ptr<void> value) const;

    // One key per type, the same in every file of the program.
    template <class T>
    static Key key_of() {
        static const char tag = 0;
        return &tag;
    }

private:
    struct Made {
        Made();
        // Tells a set made where an ended one was from that one.
        const std::uint64_t generation;
        std::mutex mutex;
        std::map<Key, std::shared_ptr<void>> objects;
    };
    std::map<Key, std::shared_ptr<void>> put_;
    std::shared_ptr<Made> made_ = std::make_shared<Made>();
};

struct AppState {
    std::filesystem::path data_root;
    std::filesystem::path uploads_dir;
    std::shared_ptr<const AppConfig> config;
    std::shared_ptr<TaskRegistry> tasks;
    // Where work that outlives its request runs (chapter generations, batches,
    // direct writes, explorations). Its owner shuts it down, and waits for
    // that work, before what the work uses goes; tasks keep no hold on it.
    std::weak_ptr<TaskExecutor> background;
    std::shared_ptr<RealtimeHub> hub;
    std::shared_ptr<const SecretKeyBytes> secret_key;
    std::shared_ptr<OutboundHttpClient> http;
    std::shared_ptr<PlatformClient> platform;
    std::shared_ptr<db::Pool> db;
    // Whether features that run the coding agent may start it; true from start-up.
    bool codex_enabled = true;
    // The features' own state; see feature_state below.
    std::shared_ptr<FeatureSlots> features = std::make_shared<FeatureSlots>();
};

// The server's secret key; 500 "internal.error" when the state has none.
const SecretKeyBytes& secret_key_of(const AppState& state);

// Puts a feature's object in the state's slot of its type (null empties it).
template <class T>
void put_feature_state(AppState& state, std::shared_ptr<T> value) {
    state.features = state.features->with(FeatureSlots::key_of<T>(), std::move(value));
}

// The feature's object, or null when the state has none.
template <class T>
std::shared_ptr<T> find_feature_state(const AppState& state) {
    return std::static_pointer_cast<T>(state.features->find(FeatureSlots::key_of<T>()));
}

[[noreturn]] void fail_missing_feature_state(std::string_view what);

// The feature's object; 500 "internal.error" naming `what` when start-up put none.
template <class T>
T& feature_state(const AppState& state, std::string_view what) {
    const auto found = find_feature_state<T>(state);
    if (!found) fail_missing_feature_state(what);
    return *found;
}

// The feature's object, made the first time a state without one asks: for
// state that needs no set-up (locks, caches).
template <class T>
T& make_feature_state(const AppState& state) {
    return *static_cast<T*>(
        state.features->find_or_make_kept(FeatureSlots::key_of<T>(), [] { return std::make_shared<T>(); }));
}

}  // namespace qorva
