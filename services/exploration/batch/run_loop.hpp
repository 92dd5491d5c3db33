// The run loop of one exploration batch and the worker thread around it:
// items are explored one after another, each through an ordinary
// exploration session, until the batch completes, pauses for good, is
// cancelled or is aborted. One worker per batch; none survives shut-down.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "services/exploration/live/views.hpp"
#include "services/exploration/start/scope.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

class ExplorationBatchRegistry;
struct BatchRunSettings;

// The body of the worker thread: at most one per batch id.
void exploration_batch_worker(const AppState& state, const std::string& batch_id,
                              const std::shared_ptr<ExplorationBatchRegistry>& registry);
void run_exploration_batch(const AppState& state, const std::string& batch_id, ExplorationBatchRegistry& registry);

// One pending item from its start to its finish; false when the run ends.
bool run_pending_batch_item(const AppState& state, const std::string& batch_id, ExplorationBatchRegistry& registry,
                            const ExplorationBatchItem& item, std::uint64_t total, const BatchRunSettings& settings);

// Ends every worker at its next check and waits (bounded) until none runs.
void shutdown_exploration_batch_workers(ExplorationBatchRegistry& registry);

// Compacted entries joined with "、"; beyond `limit` a count of the rest.
std::string join_batch_list_preview(const std::vector<std::string>& list, std::size_t limit);
// The titles of the ignored nodes, in outline order.
std::vector<std::string> collect_ignored_node_titles(const OutlineNodes& nodes, const std::set<std::int64_t>& ignored);
// The lines a new item session logs when it starts. `ignored_titles` is
// none when the outline could not be read (the ids are listed instead).
std::vector<std::string> batch_item_start_lines(std::int64_t position, std::uint64_t total, const std::string& title,
                                                const BatchRunSettings& settings,
                                                const std::optional<std::vector<std::string>>& ignored_titles);

}  // namespace qorva::exploration
