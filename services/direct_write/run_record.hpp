// The in-memory record of one direct write: the run with its targets,
// scenarios and log, the nodes it still has to write, and the changes
// several operations share (recount, target statuses, completion).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "realtime/localized_message.hpp"
#include "services/direct_write/run_view.hpp"

namespace qorva {
struct AppConfig;
namespace docs_store {
struct OutlineNode;
}
}  // namespace qorva

namespace qorva::direct_write {

using DirectWriteRun = qorva::DirectWriteRunView;
using DirectWriteTarget = qorva::DirectWriteFeatureView;
using DirectWriteScenario = qorva::DirectWriteScenarioView;
using DirectWriteLogEntry = qorva::DirectWriteLogEntry;

inline constexpr std::string_view kDirectWriteTaskKind = "direct-write";

struct DirectWritePendingNode {
    std::int64_t feature_node_id = 0;
    std::string feature_title;
    std::optional<std::string> scenario_title;  // none for a target's own overview
};

struct DirectWritePending {
    std::map<std::int64_t, DirectWritePendingNode> pending_nodes;
    std::set<std::int64_t> saved_node_ids;
};

// "queued" or "running".
bool is_active_run_status(std::string_view status);
// Accepts tool work: not cancel-requested and active.
bool is_live_run(const DirectWriteRun& run);

// A log entry at `at` with the message as code, parameters and fallback.
DirectWriteLogEntry direct_write_log_entry(std::string at, LocalizedMessage message,
                                           std::optional<std::string> feature_title = std::nullopt,
                                           std::optional<std::string> scenario_title = std::nullopt,
                                           std::optional<std::string> detail = std::nullopt);

// completedFeatures and completedScenarios from the targets.
void recount_direct_write_run(DirectWriteRun& run);
// Targets whose nodes are all written become "succeeded"; a "succeeded" one
// with something left goes back to "running"; "cancelled" ones stay.
void refresh_direct_write_target_statuses(DirectWriteRun& run);
// Everything written, "succeeded", the completion log entry appended.
void complete_direct_write_run(DirectWriteRun& run);

// "home", "root", "module", "feature" or "scenario" as stored, else by depth.
std::string direct_write_node_kind(const docs_store::OutlineNode& node);
// 0 for the home node; the outline's level otherwise.
std::int64_t direct_write_node_depth(const docs_store::OutlineNode& node);

// "http://<bind address>/api/v1/direct-write/mcp", an unspecified address
// replaced by 127.0.0.1.
std::string direct_write_mcp_url(const AppConfig& config);

// The product's project folder (trimmed) when it names an existing
// directory, else `fallback`.
std::filesystem::path resolve_direct_write_project_root(const std::optional<std::string>& root_path,
                                                        const std::filesystem::path& fallback);

}  // namespace qorva::direct_write
