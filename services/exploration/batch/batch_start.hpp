// Starting a batch: the busy check, the outline and its feature list, the
// missing-only filter, the notes analysis, and the registration of the
// queued batch with its run settings and its worker.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "services/exploration/batch/start_command.hpp"
#include "services/exploration/live/views.hpp"
#include "services/docs_store/chapters.hpp"
#include "services/exploration/batch/item_list.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

class ExplorationBatchRegistry;

// The registered batch; throws ApiError ("exploration.batchBusy",
// "exploration.batchEmpty", "outline.notFound", …). A failed start
// registers nothing. Starts are serialised by the registry's start lock.
ExplorationBatchView start_exploration_batch(const AppState& state, const ExplorationBatchStart& command);

// Drops the candidates whose whole scope already has chapters; written
// scenarios join the excluded set.
void filter_missing_chapter_items(const OutlineNodes& nodes, ExcludedIds& excluded,
                                  std::vector<BatchItemCandidate>& candidates, const std::set<std::int64_t>& written);
// Nodes whose chapter body is not blank, except direct-written chapters
// never edited by hand.
std::set<std::int64_t> collect_batch_written_node_ids(const std::vector<docs_store::ChapterRecord>& chapters);
std::string root_kind_or_document(const std::optional<std::string>& kind);
void sort_node_ids(std::vector<std::int64_t>& ids);
// "exploration-batch-<sequence>-<unix milliseconds>", the sequence from 1 per
// registry (one per server).
std::string next_exploration_batch_id(ExplorationBatchRegistry& registry);

// The registry of the state; 500 when start-up installed none.
ExplorationBatchRegistry& exploration_batch_registry(const AppState& state);

}  // namespace qorva::exploration
