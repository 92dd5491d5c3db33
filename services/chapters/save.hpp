// Saving a chapter body: the checked write against the version a caller
// read, and the save of the chapter page and of a draft's application.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "services/chapters/records/chapter_view.hpp"
#include "services/chapters/records/inputs.hpp"
#include "services/docs_store/chapters.hpp"
#include "services/docs_store/outline.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::chapters {

// Bodies above this many bytes are refused, before any trimming.
inline constexpr std::size_t kMaxChapterMarkdownBytes = 1'000'000;

// Writes `chapter` only while the stored chapter's updatedAt is exactly
// `base_updated_at`: 404 "chapter.notFound" without a chapter file, 409
// "chapter.conflict" on any difference. The caller holds the chapter's save
// lock so that the check and the write are one step. Throws ApiError.
void save_chapter_checked(const docs_store::ProjectDocsPaths& paths, const docs_store::ChapterRecord& chapter,
                          std::string_view base_updated_at);

// The existing chapter, or a fresh "succeeded" text chapter of the node.
docs_store::ChapterRecord chapter_or_new_text_chapter(std::optional<docs_store::ChapterRecord> existing,
                                                      const docs_store::OutlineNode& node, std::int64_t product_id,
                                                      std::int64_t document_id, const std::string& now);

// Stores the body as the node's "succeeded" chapter. `manual_edit` marks a
// user's edit; false (a draft applied) clears manualEdited and directWritten.
// Refusals: 400 "chapter.invalidMarkdown", 404 "product.notFound" and
// "outline.nodeNotFound", 400 "chapter.nodeRemoved", 409 "chapter.busy" and
// "chapter.conflict", and those of the checked write. Throws ApiError.
ChapterView save_chapter_markdown(const AppState& state, std::int64_t product_id, std::int64_t node_id,
                                  const SaveChapterInput& input, bool manual_edit);

}  // namespace qorva::chapters
