/*
 * Applies a chapter draft and, when the result names an exploration session, records that
 * session's experience.
 */
#include "services/authoring/draft_apply.hpp"

#include "services/chapters/drafts.hpp"
#include "services/docs_store/drafts.hpp"
#include "services/exploration/start/experience.hpp"

namespace qorva::authoring {

chapters::ChapterView apply_draft(const AppState& state, std::string_view draft_id,
                                  const docs_store::ApplyDraftInput& input) {
    auto applied = chapters::apply_chapter_draft(state, input.product_id, draft_id, input.markdown);
    // Reached only once the draft has been applied, so a refused draft records no experience.
    if (applied.exploration_session_id) exploration::record_exploration_experience(state, *applied.exploration_session_id);
    return std::move(applied.chapter);
}

}  // namespace qorva::authoring
