// A node's chapter generated from a stopped browser recording, inside the
// request, and its descendants' chapters regenerated afterwards in the
// background from the same recording.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "services/chapters/records/chapter_view.hpp"
#include "services/chapters/records/inputs.hpp"
#include "services/docs_store/outline.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::chapters {

// True once nobody waits for the answer any more (the client hung up).
using RequestAbandoned = std::function<bool()>;

// Answers the chapter after its run, or the live chapter ("taskActive"
// true) when a generation of the node is already running. The run goes on
// its own thread; when the request is abandoned the run is stopped and the
// chapter marked failed. Throws ApiError: 404 "outline.nodeNotFound",
// "recording.notFound", "chapter.notFound"; 409 "recording.notStopped",
// "chapter.cancelled"; 400 "chapter.generationFailed"; and the run's own.
ChapterView generate_chapter_from_recording(const AppState& state, std::int64_t product_id, std::int64_t node_id,
                                            const GenerateFromRecordingInput& input,
                                            const RequestAbandoned& abandoned);

// The node's descendants in pre-order (children by sort order, then id),
// leaving out excluded, removed and home nodes with their subtrees; at most 20.
void collect_descendant_node_ids(const std::vector<docs_store::OutlineNode>& nodes, std::int64_t node_id,
                                 std::vector<std::int64_t>& out);

// Starts one background task that regenerates the descendants' chapters one
// after another from the recording; none when there are no descendants.
void spawn_descendant_recording_chapters(const AppState& state, std::int64_t product_id,
                                         docs_store::OutlineDocument outline, std::int64_t parent_node_id,
                                         std::string recording_id, std::int64_t step_count);

}  // namespace qorva::chapters
