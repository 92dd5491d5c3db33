// The chapter draft routes: a draft shown as it is, and a draft applied to
// its chapter through the chapter save.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/json.hpp"

namespace qorva {
struct AppState;
}
namespace qorva::docs_store {
struct ChapterDraft;
struct ApplyDraftInput;
}  // namespace qorva::docs_store

namespace qorva::authoring {

// Throws 400 "draft.invalidId" (anything but letters, digits, ".", "_" and
// "-"), "draft.invalid", 404 "draft.notFound".
docs_store::ChapterDraft show_draft(const AppState& state, std::int64_t product_id, std::string_view draft_id);
Json draft_to_json(const docs_store::ChapterDraft& draft);

// The saved chapter's view. Throws ApiError.
Json apply_draft(const AppState& state, std::string_view draft_id, const docs_store::ApplyDraftInput& input);

}  // namespace qorva::authoring
