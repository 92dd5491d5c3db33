// The live bridges of the sessions an agent is driving: one SessionBridge
// per session, found by session id. Every bridge call starts with a lookup;
// a caller keeps its shared handle until it is done, so a bridge removed or
// replaced meanwhile finishes the calls that already hold it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>
#include <string_view>
#include <unordered_map>

namespace qorva {
class ApiError;
}

namespace qorva::exploration {

struct SharedRunner;

enum class BridgeDevice { Web, Mobile };

using TokenDigest = std::array<unsigned char, 32>;
TokenDigest bridge_token_digest(std::string_view token);

// Screenshots that timed out while the page still answered; a second one
// within a minute of an earlier one means the display stopped giving frames.
struct BridgeFrameHealth {
    std::deque<std::chrono::steady_clock::time_point> frame_timeouts;  // oldest first
    bool restart_required = false;
};

struct IdentifierEditContext {
    std::filesystem::path project_root;
    bool allow_edits = true;
};

struct SessionBridge {
    std::int64_t session_id = 0;
    TokenDigest token_digest{};  // the token itself is never kept
    std::shared_ptr<SharedRunner> runner;
    BridgeDevice device = BridgeDevice::Web;
    std::string start_address;  // also what mobile observations report as their address
    bool launch_headless = false;
    std::atomic<bool> headless_relaunched{false};
    std::atomic<bool> paused{false};
    std::optional<IdentifierEditContext> identifier_edits;

    std::mutex health_mutex;
    BridgeFrameHealth health;

    // One page action at a time: callers try it without waiting.
    std::mutex action_permit;
    // Request id → the action's result as its stored JSON text; kept for
    // the bridge's lifetime so a finished request is answered from memory.
    std::mutex completed_mutex;
    std::map<std::string, std::string> completed_actions;
    // Identifier edits of one session run one after another.
    std::mutex identifier_edit_mutex;
    // What the agent typed into a secure field (a page's password field, a
    // device's secure view): masked in the agent's own history when its run
    // ends. Held in memory only.
    std::mutex typed_secrets_mutex;
    std::vector<std::string> typed_secrets;
};

class BridgeRegistry {
public:
    // Replaces an entry already registered under the same session id.
    void register_bridge(std::shared_ptr<SessionBridge> bridge);
    // Removes the entry; with `only` set, only when it is still that bridge.
    void remove_bridge(std::int64_t session_id, const SessionBridge* only = nullptr);
    std::shared_ptr<SessionBridge> find(std::int64_t session_id) const;
    // The digest of the session's bridge token, compared under the read lock.
    // nullopt without a bridge; otherwise whether `digest` equals it.
    std::optional<bool> token_matches(std::int64_t session_id, const TokenDigest& digest) const;
    // The session of the first bridge whose token digest equals `digest`.
    std::optional<std::int64_t> find_session_by_token_digest(const TokenDigest& digest) const;

private:
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::int64_t, std::shared_ptr<SessionBridge>> bridges_;
};

// The bridge of the session, or 404 "exploration.bridgeMissing".
std::shared_ptr<SessionBridge> get_session_bridge(const BridgeRegistry& registry, std::int64_t session_id);

bool bridge_requires_restart(SessionBridge& bridge);
void record_frame_timeout(SessionBridge& bridge);
void record_frame_timeout(SessionBridge& bridge, std::chrono::steady_clock::time_point now);
ApiError headless_restart_required_error();

}  // namespace qorva::exploration
