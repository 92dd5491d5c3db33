// The agents' shared cache: small JSON values that the sessions of one
// exploration plan share, stored encrypted in table cache_entry under
// "exploration:plan:<scope>:<key>".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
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

// What the session's run must keep out of every device answer, picture and
// agent history: the product's stored login secret and the values its
// plan's cache holds under sensitive names. What cannot be read is left
// out and logged by its code; never throws.
std::vector<std::string> exploration_known_secrets(const AppState& state, std::int64_t session_id);

}  // namespace qorva::exploration
