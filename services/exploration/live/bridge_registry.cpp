/*
 * Keeps the live session bridges in a map behind a reader-writer lock and records screenshot
 * timeouts on the bridge itself. Lookups share the lock and hand out shared ownership, while
 * registering and removing take it exclusively. A bridge's timeout health has its own mutex, so it
 * needs a bridge handle but not the registry lock.
 */
#include "services/exploration/live/bridge_registry.hpp"

#include <openssl/crypto.h>

#include "core/error.hpp"
#include "core/sha256.hpp"

namespace qorva::exploration {

TokenDigest bridge_token_digest(std::string_view token) {
    Sha256 hash;
    hash.update(token);
    return hash.finish();
}

void BridgeRegistry::register_bridge(std::shared_ptr<SessionBridge> bridge) {
    // Read before the move below, which leaves the pointer empty.
    const std::int64_t id = bridge->session_id;
    std::unique_lock lock(mutex_);
    bridges_[id] = std::move(bridge);
}

// The removed handle is declared before the lock, so it is destroyed after it: if this was the
// last owner, the bridge is torn down with the registry already unlocked. The comparison with the
// given bridge keeps an ending run from removing a successor registered under the same session id.
void BridgeRegistry::remove_bridge(std::int64_t session_id, const SessionBridge* only) {
    std::shared_ptr<SessionBridge> removed;  // released after the lock
    std::unique_lock lock(mutex_);
    const auto it = bridges_.find(session_id);
    if (it == bridges_.end() || (only && it->second.get() != only)) return;
    removed = std::move(it->second);
    bridges_.erase(it);
}

std::shared_ptr<SessionBridge> BridgeRegistry::find(std::int64_t session_id) const {
    std::shared_lock lock(mutex_);
    const auto it = bridges_.find(session_id);
    return it == bridges_.end() ? nullptr : it->second;
}

std::optional<bool> BridgeRegistry::token_matches(std::int64_t session_id, const TokenDigest& digest) const {
    std::shared_lock lock(mutex_);
    const auto it = bridges_.find(session_id);
    if (it == bridges_.end()) return std::nullopt;
    // Constant time, so the comparison tells nothing about how much matched.
    return CRYPTO_memcmp(digest.data(), it->second->token_digest.data(), digest.size()) == 0;
}

std::optional<std::int64_t> BridgeRegistry::find_session_by_token_digest(const TokenDigest& digest) const {
    std::shared_lock lock(mutex_);
    for (const auto& [session_id, bridge] : bridges_) {
        if (CRYPTO_memcmp(digest.data(), bridge->token_digest.data(), digest.size()) == 0) return session_id;
    }
    return std::nullopt;
}

std::shared_ptr<SessionBridge> get_session_bridge(const BridgeRegistry& registry, std::int64_t session_id) {
    auto bridge = registry.find(session_id);
    if (!bridge) throw not_found("exploration.bridgeMissing");
    return bridge;
}

bool bridge_requires_restart(SessionBridge& bridge) {
    std::lock_guard lock(bridge.health_mutex);
    return bridge.health.restart_required;
}

void record_frame_timeout(SessionBridge& bridge) { record_frame_timeout(bridge, std::chrono::steady_clock::now()); }

// Entries older than 60 seconds are dropped before the new one is added. Timeouts at 0 s and 45 s
// therefore request a restart, while 0 s and 61 s do not. Nothing here clears the flag again.
void record_frame_timeout(SessionBridge& bridge, std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(bridge.health_mutex);
    auto& timeouts = bridge.health.frame_timeouts;
    std::erase_if(timeouts, [&](auto at) { return now - at > std::chrono::seconds(60); });
    const bool recent = !timeouts.empty();
    timeouts.push_back(now);
    if (recent) bridge.health.restart_required = true;
}

ApiError headless_restart_required_error() { return conflict("exploration.headlessRestartRequired"); }

}  // namespace qorva::exploration
