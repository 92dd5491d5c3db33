/*
 * Takes one queued chapter through to a finished draft: it marks the chapter running, builds the
 * context, asks the model and stores the answer. The chapter file is the shared state. Each change
 * to it re-reads the record under the save lock and looks at the status first, so a cancel written
 * meanwhile is not overwritten. The slow steps run without the lock, which is why status and token
 * are checked again after them. A missing model, a model error or an empty answer is written into
 * the file as a failure and the run returns normally; other errors are thrown for the caller to
 * mark.
 */
#include "services/chapters/generation/runner.hpp"

#include <atomic>
#include <chrono>
#include <optional>
#include <variant>

#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "services/chapters/records/chapter_locks.hpp"
#include "services/chapters/generation/chapter_prompt.hpp"
#include "services/chapters/records/chapter_view.hpp"
#include "services/chapters/context/extraction.hpp"
#include "services/chapters/images/images.hpp"
#include "services/chapters/records/lookups.hpp"
#include "services/docs_store/drafts.hpp"
#include "services/llm/cancellable_chat.hpp"
#include "services/llm/llm_client.hpp"
#include "services/models/model_configs.hpp"
#include "services/outline/jobs/prompt_blocks.hpp"
#include "services/products/records/find_product.hpp"

namespace qorva::chapters {
namespace {

using docs_store::ChapterRecord;
using docs_store::ProjectDocsPaths;

constexpr std::string_view kLogTarget = "qorva::services::chapters";

// Shared by the first call and the retry, so the two differ in their messages only.
LlmChatRequest chat_request(std::vector<LlmMessage> messages) {
    LlmChatRequest request;
    request.messages = std::move(messages);
    // A low temperature keeps the answers close to the supplied material and less varied between
    // runs.
    request.temperature = 0.2;
    return request;
}

// Matches the marker only at the start of the line, after white space, but the note about
// unattached screenshots anywhere in it. For a blank line `start` reaches the end, where substr is
// still allowed and gives an empty view.
bool is_screenshot_line(std::string_view line) {
    std::size_t start = 0;
    while (const auto width = white_space_length_at(line, start)) start += width;
    return line.substr(start).starts_with("- screenshot qorva-shot-") ||
           line.find("additional screenshots are not attached") != std::string_view::npos;
}

// Only "recording" and "auto" have a source of their own; any other mode counts as "text".
std::string draft_source(std::string_view mode) {
    if (mode == "recording") return "recording";
    if (mode == "auto") return "exploration";
    return "text";
}

// Reads the chapter and applies `change` under its save lock; `change`
// answers whether to write.
template <class Change>
void change_chapter(const AppState& state, const ProjectDocsPaths& paths, std::int64_t node_id, Change&& change) {
    const auto guard = chapter_locks(state).save_lock(paths.root, node_id);
    auto chapter = docs_store::read_chapter_file(paths, node_id);
    // A missing chapter is no error: `change` is not called and nothing is written. A caller that
    // must know whether its change applied has to record that inside the lambda, as the run does
    // with `running`.
    if (!chapter || !change(*chapter)) return;
    docs_store::write_chapter_file(paths, *chapter);
}

}  // namespace

// Node 42 at millisecond 1000 with the counter at 3 gives "draft-42-1000-3". The counter separates
// drafts made in the same millisecond, and the time separates those of different server runs, as
// the counter starts at 1 again. Relaxed order is enough because only the number's uniqueness
// matters.
std::string next_chapter_draft_id(std::int64_t node_id) {
    static std::atomic<std::uint64_t> counter{1};
    const auto n = counter.fetch_add(1, std::memory_order_relaxed);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    return "draft-" + std::to_string(node_id) + "-" + std::to_string(millis) + "-" + std::to_string(n);
}

// Fails a chapter only while it is queued or running, so it can be called after any error without
// first checking whether the chapter has been cancelled or has succeeded.
void update_chapter_file_status(const AppState& state, std::int64_t product_id, std::int64_t node_id,
                                std::string_view reason) {
    const auto paths = docs_store::load_project_docs_store(state, product_id);
    change_chapter(state, paths, node_id, [&](ChapterRecord& chapter) {
        if (chapter.status != "queued" && chapter.status != "running") return false;
        chapter.status = "failed";
        chapter.failure_reason = std::string(reason);
        chapter.updated_at = utc_now_text();
        return true;
    });
}

void set_chapter_progress(const AppState& state, const ProjectDocsPaths& paths, std::string_view text,
                          std::int64_t node_id) {
    change_chapter(state, paths, node_id, [&](ChapterRecord& chapter) {
        // Progress that arrives after a cancel or a failure is dropped, so the last step shown
        // still belongs to that end.
        if (chapter.status != "running") return false;
        chapter.last_step = std::string(text);
        chapter.updated_at = utc_now_text();
        return true;
    });
}

// Keeps the rest of the context and removes the images together with the lines that speak of them,
// so the model is not pointed at pictures it does not get. The text "a\r\n- screenshot
// qorva-shot-1\r\nb\n" becomes "a\nb".
ChapterContext text_only_chapter_context(const ChapterContext& context) {
    ChapterContext copy = context;
    copy.images.clear();
    std::string text;
    bool first = true;
    // Lines end at "\n" (a "\r" before it dropped); a final line feed starts no empty line.
    const std::string_view all = context.text;
    std::size_t at = 0;
    while (at < all.size()) {
        auto end = all.find('\n', at);
        if (end == std::string_view::npos) end = all.size();
        auto line = all.substr(at, end - at);
        // Without a final line feed this lands one past the size, which the loop condition takes
        // as the end.
        at = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (is_screenshot_line(line)) continue;
        // The separator goes before each kept line but the first, so dropped lines leave no gaps.
        // Testing `text` for emptiness would not do: after a blank first line it is still empty,
        // and that line would be lost.
        if (!first) text += '\n';
        text += line;
        first = false;
    }
    copy.text = std::move(text);
    return copy;
}

std::vector<LlmMessage> chapter_generation_messages(const ChapterContext& context, std::string_view product_name,
                                                    std::string_view document_language) {
    std::vector<LlmContentPart> parts{LlmTextPart{render_chapter_prompt(context, product_name)}};
    // The images follow the prompt text in the order of the context, each as a part of the same
    // user message.
    for (const auto& image : context.images) parts.emplace_back(LlmImageUrlPart{image.data_url});
    return {llm_system_message(outline::chapter_writer_system_prompt(document_language)),
            llm_user_message(std::move(parts))};
}

// Does no filtering of its own: it expects the result of text_only_chapter_context, as screenshot
// lines still in the text would reach the model.
std::vector<LlmMessage> chapter_generation_text_messages(const ChapterContext& text_only,
                                                         std::string_view product_name,
                                                         std::string_view document_language) {
    return {llm_system_message(outline::chapter_writer_system_prompt(document_language)),
            llm_user_message({LlmTextPart{render_chapter_prompt(text_only, product_name)}})};
}

// Expects the chapter file to be written already. A normal return covers success, cancellation and
// failures recorded in the file, so callers must read the status to tell them apart.
void run_chapter_generation(const AppState& state, std::int64_t product_id, std::int64_t node_id,
                            const CancellationToken& token) {
    // 1-4: the product, the chapter still in flight, the node.
    const auto product = find_product(state, product_id);
    const auto paths = docs_store::resolve_project_docs_paths(state, product);
    const auto initial = docs_store::read_chapter_file(paths, node_id);
    // A chapter cancelled before its task got a turn ends here untouched. This snapshot later
    // supplies the mode and the input for the context, while decisions on the status use fresh
    // reads.
    if (!initial || !is_active_chapter_status(initial->status)) return;
    const auto outline = docs_store::load_docs_outline(paths.root);
    if (!outline) throw not_found("outline.nodeNotFound");
    const auto node = find_outline_node(*outline, node_id);

    // 5: the model; without one the chapter fails with a reason the user can act on.
    ModelConfig model;
    // Only an ApiError counts as a missing model; any other exception leaves the run and is marked
    // by the caller.
    try {
        model = load_default_model(state, "multimodal");
    } catch (const ApiError&) {
        update_chapter_file_status(state, product_id, node_id, chapter_status_text("server.chapter.modelMissing"));
        return;
    }

    // 6-7: running, unless the chapter was cancelled or is extracting meanwhile.
    bool running = false;
    change_chapter(state, paths, node_id, [&](ChapterRecord& chapter) {
        if (chapter.status != "running" && chapter.status != "queued") return false;
        chapter.status = "running";
        chapter.last_step = chapter_status_text("server.chapter.preparingContext");
        chapter.updated_at = utc_now_text();
        running = true;
        return true;
    });
    // `running` stays false when the file is gone or has another status. The token is asked as
    // well, since a cancel need not have changed the file.
    if (!running || token.is_cancelled()) return;

    // 8-9: the context.
    auto context = build_chapter_context(state, product, node, *initial);
    set_chapter_progress(state, paths,
                         chapter_status_text(initial->mode == "recording" ? "server.chapter.preparingRecordingContext"
                                                                     : "server.chapter.preparingExplorationContext"),
                         node_id);

    // 10: the agent's context; its failure degrades the chapter, never fails it.
    std::string summary = context.summary;
    bool extraction_failed = false;
    try {
        const auto extracted = extract_chapter_context(state, product, node, *initial, context, token);
        // An empty result ends the run like a cancel. The status is left to whoever cancelled; for
        // a dropped request, run_registered_generation marks the chapter failed.
        if (!extracted || token.is_cancelled()) return;
        context.related_context = extracted->markdown;
        summary += " · " + extracted->summary;
    } catch (const std::exception&) {
        const ApiError error = error_from_exception(std::current_exception());
        logger(kLogTarget)->warn("failed to retrieve SDD context chapter_id={} code={} description={}", node_id,
                                 error.code(), error.message());
        // The note takes the place of the missing context, so the prompt built below says what
        // could not be retrieved. The summary then stays without the extraction's part.
        context.related_context = context_gap_note(error.code(), error.message()).markdown;
        extraction_failed = true;
    }

    // 11-14: the model call, once more without images when it fails.
    set_chapter_progress(state, paths, chapter_status_text("server.chapter.generating"), node_id);
    // Built only now, so it also holds the related context or its gap note. It serves the first
    // call when no images are sent, and the retry.
    const auto text_only = text_only_chapter_context(context);
    bool send_images = model.use_multimodal && !context.images.empty();
    // Images that the model cannot take count as degraded from the start, while a context without
    // images on a multimodal model does not.
    bool degraded = extraction_failed || !model.use_multimodal;
    auto outcome = chat_until_cancelled(
        *state.http, model,
        chat_request(send_images ? chapter_generation_messages(context, product.name, product.document_language)
                                 : chapter_generation_text_messages(text_only, product.name,
                                                                    product.document_language)),
        token);
    if (std::holds_alternative<LlmChatCancelled>(outcome)) return;
    // Tried again once at most; when the context has no images, the first error stands.
    if (std::holds_alternative<LlmError>(outcome) && !context.images.empty()) {
        // Must follow what the successful call was given: it decides below whether image
        // references are stripped or their files copied.
        send_images = false;
        degraded = true;
        outcome = chat_until_cancelled(
            *state.http, model,
            chat_request(chapter_generation_text_messages(text_only, product.name, product.document_language)),
            token);
        if (std::holds_alternative<LlmChatCancelled>(outcome)) return;
    }

    // 15-16: the answer.
    if (token.is_cancelled()) return;
    // Looks at the last outcome, so an error of the first call that the retry made good is not
    // reported.
    if (const auto* failure = std::get_if<LlmError>(&outcome)) {
        update_chapter_file_status(state, product_id, node_id, format_llm_error(*failure));
        return;
    }
    const std::string answer(trim_white_space(std::get<std::string>(outcome)));
    // Images sent are copied later, once the chapter is known to still want
    // this answer; images not sent are only removed from the text.
    std::string cleaned = send_images ? answer : strip_unattached_image_refs(answer, context.images);
    // Tested after the stripping, since an answer made of nothing but unattached image references
    // is empty only then.
    if (trim_white_space(cleaned).empty()) {
        update_chapter_file_status(state, product_id, node_id, chapter_status_text("server.chapter.emptyAnswer"));
        return;
    }

    // 17-19: under the save lock, so a write that landed meanwhile is the
    // record updated here, and none lands between this read and the write.
    const auto guard = chapter_locks(state).save_lock(paths.root, node_id);
    auto chapter = docs_store::read_chapter_file(paths, node_id);
    // The model call ran without the lock, so the chapter may have been cancelled or removed
    // since. The answer is then dropped before any image or draft file is written.
    if (!chapter || (chapter->status != "running" && chapter->status != "queued") || token.is_cancelled()) return;
    if (send_images) cleaned = copy_images_into_chapter_assets(paths.root, node_id, cleaned, context.images);

    docs_store::ChapterDraft draft;
    draft.id = next_chapter_draft_id(node_id);
    draft.product_id = product_id;
    // 0 stands for a chapter that carries no document id.
    draft.document_id = chapter->document_id.value_or(0);
    draft.node_id = node_id;
    draft.source = draft_source(chapter->mode);
    draft.markdown = cleaned;
    draft.summary = "Direct generation";
    draft.base_updated_at = chapter->updated_at;
    draft.exploration_session_id = chapter->exploration_session_id;
    draft.created_at = chapter->updated_at;
    // Written before the chapter record: if this fails, the chapter does not point to a draft that
    // was never stored.
    docs_store::write_draft_file(docs_store::drafts_dir(state.data_root), draft);

    // The chapter's own markdown is left as it is; the new text is found only through this draft
    // id.
    chapter->draft_id = draft.id;
    chapter->status = "succeeded";
    // A reason left in the record would otherwise stand beside "succeeded".
    chapter->failure_reason.reset();
    chapter->context_summary = summary;
    chapter->degraded = degraded;
    chapter->step_count = context.recorded_event_count;
    chapter->last_step = context.last_step;
    // updatedAt stays, so the draft's base still matches when it is applied.
    chapter->generated_at = chapter->updated_at;
    docs_store::write_chapter_file(paths, *chapter);
}

}  // namespace qorva::chapters
