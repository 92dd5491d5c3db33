/*
 * Stores Markdown from the agent as a draft of one outline node and marks the node's chapter as
 * generated. Text, node and cited screenshots are checked first, before the draft or the chapter
 * is written. The text is then masked, its images are copied, and draft and chapter are saved
 * together under the chapter's save lock. If the run overwrites existing content, the draft is
 * applied at the end, once the lock's scope is over.
 */
#include "services/exploration/agent_loop/write_document.hpp"

#include <algorithm>
#include <chrono>

#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/secret_index.hpp"
#include "core/text.hpp"
#include "services/chapters/drafts.hpp"
#include "services/exploration/start/cache.hpp"
#include "services/exploration/start/experience.hpp"
#include "services/chapters/records/chapter_locks.hpp"
#include "services/chapters/images/images.hpp"
#include "services/chapters/records/operations.hpp"
#include "services/chapters/save.hpp"
#include "services/docs_store/chapters.hpp"
#include "services/docs_store/drafts.hpp"
#include "services/docs_store/layout.hpp"
#include "services/docs_store/outline.hpp"
#include "services/exploration/agent_loop/context_load.hpp"
#include "services/exploration/agent_loop/screenshot_tokens.hpp"
#include "services/exploration/runs/document_words.hpp"
#include "services/chapters/records/chapter_view.hpp"

namespace qorva::exploration {
namespace {

std::int64_t unix_millis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// "draft-agent-loop-<node>-<ms>", one millisecond later while that file exists,
// so two calls in the same millisecond do not share a draft.
std::string new_draft_id(const std::filesystem::path& drafts, std::int64_t product_id, std::int64_t node_id) {
    for (std::int64_t ms = unix_millis();; ++ms) {
        std::string id = "draft-agent-loop-" + std::to_string(node_id) + "-" + std::to_string(ms);
        std::error_code ec;
        if (!std::filesystem::exists(docs_store::draft_file_path(drafts, product_id, id), ec)) return id;
    }
}

// The draft takes updated_at over as its base, so a new chapter and its first draft start from the
// same time. The "queued" status never reaches the file from here, because the caller sets
// "succeeded" before saving.
docs_store::ChapterRecord new_chapter(std::int64_t node_id, const AgentLoopTargetInput& context,
                                      std::int64_t session_id, const std::string& now) {
    docs_store::ChapterRecord chapter;
    chapter.id = chapter.node_id = node_id;
    chapter.product_id = context.product_id;
    chapter.document_id = context.document_id;
    chapter.mode = "auto";
    chapter.status = "queued";
    chapter.chat_history = "[]";
    chapter.exploration_session_id = session_id;
    chapter.created_at = chapter.updated_at = now;
    return chapter;
}

// An overwrite run applies its draft at once, as a user accepting it would.
void apply_agent_draft(const AppState& state, const docs_store::ChapterDraft& draft) {
    const auto applied = chapters::apply_chapter_draft(state, draft.product_id, draft.id, std::nullopt);
    // Experience is recorded only when the applied chapter names a session.
    if (applied.exploration_session_id) record_exploration_experience(state, *applied.exploration_session_id);
}

}  // namespace

Json write_agent_loop_document(const AppState& state, std::int64_t session_id, std::int64_t node_id,
                               const std::string& markdown, const std::vector<std::string>& used_screenshots) {
    if (trim_white_space(markdown).empty()) throw bad_request("exploration.agentLoopDocumentEmpty");
    const AgentLoopTargetInput context = load_agent_loop_context(state, session_id);
    const auto& allowed = context.allowed_node_ids;
    // Being in the document is not enough: the node must also be on the list this session was
    // given.
    if (std::find(allowed.begin(), allowed.end(), node_id) == allowed.end()) {
        throw bad_request("exploration.agentLoopDocumentNodeInvalid");
    }
    const auto paths = docs_store::load_project_docs_store(state, context.product_id);
    const auto document = docs_store::load_document_by_id(paths, context.document_id);
    if (!document) throw not_found("outline.notFound");
    const auto node = std::find_if(document->nodes.begin(), document->nodes.end(),
                                   [&](const docs_store::OutlineNode& n) { return n.id == node_id; });
    if (node == document->nodes.end()) throw not_found("outline.nodeNotFound");
    if (node->excluded || node->change_kind == "removed") throw bad_request("exploration.agentLoopDocumentNodeIgnored");

    // A token that is not listed throws here, before any image is copied or any draft exists.
    auto images = resolve_screenshot_tokens(list_agent_screenshots(state, session_id), used_screenshots);
    // A token cited twice is copied once: a second rewrite would find the
    // token again inside the reference the first one wrote.
    std::vector<chapters::ChapterImage> unique;
    for (auto& image : images) {
        // Names are the tokens, so citing 7, 9, 7 keeps 7 and 9 in the order of their first use.
        const bool seen = std::any_of(unique.begin(), unique.end(),
                                      [&](const chapters::ChapterImage& kept) { return kept.name == image.name; });
        if (!seen) unique.push_back(std::move(image));
    }
    images = std::move(unique);
    // The agent signs in and types what it read: the draft keeps none of the
    // run's known secrets as a reader would read them, and its Markdown
    // stays Markdown (a masked character is a bullet, never an asterisk).
    const std::string shown =
        SecretIndex(exploration_known_secrets(state, session_id)).masked(markdown, MaskStyle::Reading);
    const std::string text = chapters::copy_images_into_chapter_assets(paths.root, node_id, shown, images);

    const auto drafts = docs_store::drafts_dir(state.data_root);
    docs_store::ChapterDraft draft;
    {
        // One read-check-write of the chapter file; a chapter that a
        // generation is writing is not marked under it.
        const auto guard = chapters::chapter_locks(state).save_lock(paths.root, node_id);
        const std::string now = utc_now_text();
        auto existing = docs_store::read_chapter_file(paths, node_id);
        if (chapters::is_chapter_busy(existing, *state.tasks)) throw conflict("chapter.busy");
        // Changes go to a copy, so existing still holds the updated_at that was read and the
        // checked save below can compare against it.
        docs_store::ChapterRecord chapter = existing ? *existing : new_chapter(node_id, context, session_id, now);

        draft.id = new_draft_id(drafts, context.product_id, node_id);
        draft.product_id = context.product_id;
        draft.document_id = context.document_id;
        draft.node_id = node_id;
        draft.source = "exploration";
        draft.markdown = text;
        draft.summary = agent_loop_draft_summary(node->title, context.document_language);
        // Remembers which state of the chapter the draft was made from; it is the value read under
        // this lock, or now for a new chapter.
        draft.base_updated_at = chapter.updated_at;
        draft.exploration_session_id = session_id;
        draft.created_at = now;
        // Written before the chapter that refers to it: if saving the chapter then fails, a draft
        // is left without a reference, but no chapter points to a draft that does not exist.
        docs_store::write_draft_file(drafts, draft);

        chapter.draft_id = draft.id;
        chapter.status = "succeeded";
        chapter.mode = "auto";
        chapter.exploration_session_id = session_id;
        chapter.degraded = false;
        chapter.last_step = chapters::chapter_status_text("server.chapter.draftGenerated");
        chapter.generated_at = now;
        // Clears what an earlier failed generation may have left, since the chapter now counts as
        // succeeded.
        chapter.failure_reason.reset();
        if (existing) {
            // An existing chapter is saved against the time it was read with; a new one has no
            // earlier state to compare and is written directly.
            chapters::save_chapter_checked(paths, chapter, existing->updated_at);
        } else {
            docs_store::write_chapter_file(paths, chapter);
        }
    }

    bool applied = false;
    if (context.overwrite_existing) {
        // Needs the draft file and the chapter's draft id from the block above, so it cannot move
        // before it.
        apply_agent_draft(state, draft);
        applied = true;
    }
    // screenshotCount counts citations, not copied images: a token cited twice adds 2 here
    // although one image was copied.
    return Json{{"nodeId", node_id},
                {"draftId", draft.id},
                {"applied", applied},
                {"screenshotCount", used_screenshots.size()}};
}

}  // namespace qorva::exploration
