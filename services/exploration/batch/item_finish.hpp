// The end of one batch item once its session's outcome is known, and the
// automatic application of the chapter drafts a completed session left on
// the batch's document.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "services/docs_store/chapters.hpp"
#include "services/exploration/batch/session_watch.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

class ExplorationBatchRegistry;

// True when the run loop must end after this item.
bool finish_batch_item(const BatchItemSessionOutcome& outcome, ExplorationBatchRegistry& registry,
                       const AppState& state, const std::string& batch_id, const std::string& item_id,
                       std::int64_t session_id);

// The number of drafts applied. Throws ApiError.
std::size_t apply_item_session_drafts(const AppState& state, ExplorationBatchRegistry& registry,
                                      const std::string& batch_id, std::int64_t session_id);

// The drafts of the session's chapters of the document, in list order, that
// may replace what their chapter holds.
std::vector<std::string> select_session_draft_ids(std::vector<docs_store::ChapterRecord> chapters,
                                                  std::int64_t document_id, std::int64_t session_id,
                                                  bool overwrite_existing);

// Applies in order and stops at the first error, leaving the earlier ones
// applied; then records each exploration session's experience once.
std::size_t apply_chapter_drafts(const AppState& state, std::int64_t product_id, const std::vector<std::string>& draft_ids);

}  // namespace qorva::exploration
