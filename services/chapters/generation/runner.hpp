// The generation run of one chapter: context, agent extraction, one model
// call (a second one without images when the first fails), the draft, and
// the chapter's progress in its file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "services/chapters/context/chapter_context.hpp"
#include "services/docs_store/layout.hpp"
#include "services/llm/chat.hpp"

namespace qorva {
struct AppState;
class CancellationToken;
}  // namespace qorva

namespace qorva::chapters {

// Before calling, the caller has written the chapter "queued" and
// registered ("chapter", node id) for `token`. Outcomes the run records in
// the chapter ("failed", "succeeded") and quiet stops (no chapter, not in
// flight, cancelled) return normally; a step that fails before its outcome is
// recorded throws its ApiError and leaves the chapter to the caller. The
// generated text becomes a draft; the chapter body is never changed.
void run_chapter_generation(const AppState& state, std::int64_t product_id, std::int64_t node_id,
                            const CancellationToken& token);

// "queued" or "running" becomes "failed" with the reason; anything else, or
// no chapter, is left alone. Throws ApiError.
void update_chapter_file_status(const AppState& state, std::int64_t product_id, std::int64_t node_id,
                                std::string_view reason);

// Sets lastStep of a "running" chapter; anything else is left alone.
void set_chapter_progress(const AppState& state, const docs_store::ProjectDocsPaths& paths, std::string_view text,
                          std::int64_t node_id);

// A copy without images whose text has no screenshot lines.
ChapterContext text_only_chapter_context(const ChapterContext& context);

// The system text for the language and the prompt with one image part per image.
std::vector<LlmMessage> chapter_generation_messages(const ChapterContext& context, std::string_view product_name,
                                                    std::string_view document_language);
// The same from the text-only copy: the prompt is the only part.
std::vector<LlmMessage> chapter_generation_text_messages(const ChapterContext& text_only,
                                                         std::string_view product_name,
                                                         std::string_view document_language);

// "draft-<node id>-<unix ms>-<n>", n from a process-wide counter from 1.
std::string next_chapter_draft_id(std::int64_t node_id);

}  // namespace qorva::chapters
