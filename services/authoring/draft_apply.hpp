// A chapter draft applied from the draft routes: the chapter save, then the
// experience of the exploration that wrote the draft.
#pragma once

#include <string_view>

#include "services/chapters/records/chapter_view.hpp"

namespace qorva {
struct AppState;
}
namespace qorva::docs_store {
struct ApplyDraftInput;
}

namespace qorva::authoring {

// Throws ApiError as chapters::apply_chapter_draft does.
chapters::ChapterView apply_draft(const AppState& state, std::string_view draft_id,
                                  const docs_store::ApplyDraftInput& input);

}  // namespace qorva::authoring
