// The agents' shared cache: small JSON values that the sessions of one
// exploration plan share, stored encrypted in table cache_entry under
// "exploration:plan:<scope>:<key>".
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/exploration_session.hpp"
#include "core/app_state.hpp"
#include "core/json.hpp"

namespace qorva::exploration {

struct PlanCacheEntry {
    std::string key;
    std::string updated_at;
    Json value;
};

enum class CacheAction { Get, Put, List };

struct CacheInput {
    CacheAction action = CacheAction::List;
    std::optional<std::string> key;
    std::optional<Json> value;  // JSON null counts as absent
};

// Throws 400 "exploration.invalidPlanId"; returns the trimmed id.
std::string validate_plan_id(const std::string& text);
// The trimmed plan id when present and not blank, else "legacy-session-<id>".
std::string exploration_plan_scope(const db::ExplorationSessionRow& session);
// "exploration:plan:<scope>:" (the scope checked as a plan id).
std::string exploration_plan_cache_key(const std::string& scope);
std::string exploration_plan_cache_entry_key(const std::string& scope, const std::string& key);
// Throws 400 "exploration.cacheKeyMissing" / "exploration.cacheKeyInvalid".
std::string validate_cache_key(const std::optional<std::string>& key);
// Reads the tool's input; throws JsonShapeError.
CacheInput read_cache_input(const Json& value);
// "account" and "credentials" first, then by key.
std::vector<PlanCacheEntry> list_plan_cache_entries(db::Connection& connection, const SecretKeyBytes& key,
                                                    const std::string& scope);
// The body of the agent's cache tool for the session's plan. Throws ApiError.
Json exploration_cache_operation(const AppState& state, std::int64_t session_id, const CacheInput& input);

// Whether a cache key (or a member name inside a cached value) names a
// secret: a name the logs redact (password, token, …) or a one-time code's
// (otp, code, pin, verification, one_time_code, sms_code, verify_code,
// 验证码, 动态码, 口令, 校验码), matched by the words of the name in any case.
bool is_sensitive_cache_name(std::string_view name);

// What the session's run must keep out of every device answer, picture and
// agent history: the product's stored login secret and the values its
// plan's cache holds under sensitive names. What cannot be read is left
// out and logged by its code; never throws.
std::vector<std::string> exploration_known_secrets(const AppState& state, std::int64_t session_id);

// The stamp of what the session's known secrets come from: the count of
// the plan cache's writes (all of which go through the cache tool above),
// the session's product and plan, and the product's stored credential row
// (its id, time and cipher text, whose fresh nonce changes with every write,
// by any route). One row read and no decryption. Empty when nothing can be
// read.
std::string exploration_known_secrets_stamp(const AppState& state, std::int64_t session_id);
// Counts one committed write of a plan cache entry (a removal included).
void note_plan_cache_written();

// The session's known secrets, read and decrypted again only when their
// stamp changed: asked before every command of a run, it costs the stamp's
// read, not a decryption of every secret. Safe to share between threads.
class KnownSecretsCache {
public:
    KnownSecretsCache(const AppState& state, std::int64_t session_id) : state_(state), session_id_(session_id) {}
    std::vector<std::string> current();
    // How often the secrets were read and decrypted (for tests and logs).
    std::size_t loads() const;

private:
    const AppState& state_;
    std::int64_t session_id_;
    mutable std::mutex mutex_;
    std::optional<std::string> stamp_;
    std::vector<std::string> secrets_;
    std::size_t loads_ = 0;
};

}  // namespace qorva::exploration
