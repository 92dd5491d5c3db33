// Copying the finished body of one node's chapter to another node of the
// same outline, as a manually edited text chapter.
#pragma once

#include <cstdint>

#include "services/chapters/records/chapter_view.hpp"
#include "services/chapters/records/inputs.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::chapters {

// Refusals: 400 "chapter.copySameNode", "chapter.copyToHome",
// "chapter.copyToRemoved", "chapter.noSourceContent"; 404
// "product.notFound", "outline.nodeNotFound"; 409 "chapter.busy" while a
// generation of the target runs. Throws ApiError.
ChapterView copy_chapter(const AppState& state, std::int64_t product_id, std::int64_t source_node_id,
                         const CopyChapterInput& input);

}  // namespace qorva::chapters
