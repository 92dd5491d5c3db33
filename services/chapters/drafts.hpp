// A chapter draft shown as it is, and a draft applied to its chapter through
// the chapter save.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "services/chapters/records/chapter_view.hpp"

namespace qorva {
struct AppState;
}
namespace qorva::docs_store {
struct ChapterDraft;
}  // namespace qorva::docs_store

namespace qorva::chapters {

// Throws 400 "draft.invalidId" (anything but letters, digits, ".", "_" and
// "-"), "draft.invalid", 404 "draft.notFound".
docs_store::ChapterDraft show_draft(const AppState& state, std::int64_t product_id, std::string_view draft_id);
Json draft_to_json(const docs_store::ChapterDraft& draft);

struct AppliedDraft {
    ChapterView chapter;
    // The session of an exploration's draft, whose experience is due.
    std::optional<std::int64_t> exploration_session_id;
};

// Saves the draft (or `markdown` when not blank) as its chapter and removes
// the draft file. The experience of an exploration's draft is left to the
// caller. Throws ApiError.
AppliedDraft apply_chapter_draft(const AppState& state, std::int64_t product_id, std::string_view draft_id,
                                 const std::optional<std::string>& markdown);

// Drops a draft the writer does not want: the chapter keeps its text and its
// updatedAt and no longer points at the draft, and the draft file goes.
// Throws as show_draft does.
void discard_chapter_draft(const AppState& state, std::int64_t product_id, std::string_view draft_id);

}  // namespace qorva::chapters
