// Starting a chapter's generation: the queued record under the start lock,
// the registry entry, and the background task around the generation run.
#pragma once

#include <cstdint>

#include "services/chapters/records/chapter_view.hpp"
#include "services/chapters/records/inputs.hpp"

namespace qorva {
struct AppState;
class CancellationToken;
}  // namespace qorva

namespace qorva::chapters {

// Registers ("chapter", node id) before it returns, then runs the generation
// as a background task; the server's shut-down cancels and waits for it.
void spawn_chapter_generation(const AppState& state, std::int64_t product_id, std::int64_t node_id);

// The body of a generation task: the run, then on an error that no cancel
// caused the chapter is marked failed ("章节生成异常终止"); the registry entry
// is finished whatever happened, and only while it still holds `token`.
void chapter_generation_task(const AppState& state, const CancellationToken& token, std::int64_t product_id,
                             std::int64_t node_id);

// Writes the node's chapter "queued" and starts its task, or answers the
// chapter whose generation is live without starting another. Errors: 404
// "product.notFound" and "outline.nodeNotFound", 400 "chapter.invalidMode",
// and those of the document store. Throws ApiError.
ChapterView start_chapter_generation(const AppState& state, std::int64_t product_id, const CreateChapterInput& input);

}  // namespace qorva::chapters
