// Removing exploration history older than seven days, once per server start:
// the rows of expired plan scopes, old recordings and product cache entries,
// their folders under the data root, and old experience files.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "core/json.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

inline constexpr std::chrono::seconds kExplorationRetentionAge{604'800};

struct ExplorationRetentionReport {
    std::uint64_t plans = 0;
    std::uint64_t sessions = 0;
    std::uint64_t steps = 0;
    std::uint64_t evidence_assets = 0;
    std::uint64_t actions = 0;
    std::uint64_t stages = 0;
    std::uint64_t experiences = 0;
    std::uint64_t cache_entries = 0;
    std::uint64_t recordings = 0;
    std::uint64_t artifacts = 0;
    std::uint64_t artifact_errors = 0;
};

Json retention_report_to_json(const ExplorationRetentionReport& report);
// The report as the start-up log writes it:
// "ExplorationRetentionReport { plans: 0, sessions: 0, …, artifact_errors: 0 }".
std::string retention_report_text(const ExplorationRetentionReport& report);

// Throws ApiError "internal.error" on a database failure (nothing deleted
// then); file failures are counted, logged and never fail the pass.
ExplorationRetentionReport run_exploration_retention(const AppState& state, std::chrono::system_clock::time_point cutoff);
// Computes the cutoff, runs the pass and logs its outcome.
void exploration_retention_task(const AppState& state);

bool retention_cache_key_expired(const std::string& key, const std::string& updated_at,
                                 const std::set<std::string>& expired_scopes, const std::string& cutoff_text);
// Removes the folder and everything in it; a missing folder counts nothing.
void remove_exploration_artifact_dir(const std::filesystem::path& folder, ExplorationRetentionReport& report);
// (files removed, failures) of experience files older than the cutoff.
std::pair<std::uint64_t, std::uint64_t> prune_experience_files(const std::filesystem::path& exploration_root,
                                                               std::int64_t cutoff_millis);

}  // namespace qorva::exploration
