#include "services/authoring/chapter_chat.hpp"

#include <algorithm>
#include <set>

#include "db/product.hpp"
#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/tasks.hpp"
#include "services/authoring/chat_codex.hpp"
#include "services/authoring/child_context.hpp"
#include "services/chapters/records/chapter_locks.hpp"
#include "services/chapters/records/chapter_view.hpp"
#include "services/chapters/records/lookups.hpp"
#include "services/chapters/save.hpp"
#include "services/docs_store/chapters.hpp"
#include "services/docs_store/layout.hpp"
#include "services/docs_store/outline.hpp"
#include "services/llm/chat.hpp"
#include "services/llm/llm_client.hpp"
#include "services/llm/json_answer.hpp"
#include "services/models/model_configs.hpp"
#include "services/agent/prompt_blocks.hpp"
#include "services/outline/jobs/prompt_blocks.hpp"
#include "services/products/records/find_product.hpp"
#include "services/products/records/product_view.hpp"
#include "services/requirements/chat_images.hpp"
#include "core/text.hpp"

namespace qorva::authoring {
namespace {

using docs_store::ChapterChatImage;
using docs_store::ChapterChatMessage;
using docs_store::ChapterRecord;

constexpr std::string_view kDefaultReply = "建议修改当前章节";

std::vector<ChapterChatMessage> history_or_empty(const std::string& text) {
    try {
        return docs_store::read_chat_history(text);
    } catch (const std::exception&) {
        return {};
    }
}

std::string history_text(const std::vector<ChapterChatMessage>& history) {
    try {
        docs_store::SortedJson list = docs_store::SortedJson::array();
        for (const auto& message : history) list.push_back(docs_store::chat_message_to_json(message));
        return list.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
    } catch (const std::exception&) {
        return "[]";
    }
}

std::string not_web_screenshot_reply(std::string_view language) {
    if (agent::document_language_label(language) == "English") {
        return "This is not a web project. Automatic page mock screenshots are unavailable; use UI exploration to add "
               "screenshots.";
    }
    return "当前项目不是 Web 项目，无法通过页面 mock 自动配图。建议使用 UI 探索补充配图。";
}

std::vector<ChapterChatImage> history_images(const ChatInput& input, const std::vector<ChatImageAttachment>& pasted) {
    std::vector<ChapterChatImage> images;
    for (std::size_t i = 0; i < pasted.size() && i < input.images.size(); ++i) {
        images.push_back({std::string(trim_white_space(input.images[i])), pasted[i].label});
    }
    return images;
}

Json chapter_view_json(const AppState& state, const ChapterRecord& chapter) {
    const bool active = state.tasks && state.tasks->is_running(chapters::kChapterTaskKind,
                                                                chapters::chapter_task_id(chapter.node_id));
    return chapters::to_json(chapters::chapter_view_from_file(chapter, active));
}

// The model's one-call revision of the quick mode.
ModelProposal quick_revision(const AppState& state, const db::ProductRow& product, const docs_store::OutlineNode& node,
                             const ChapterRecord& chapter, const std::string& instruction,
                             const std::string& child_content, const std::vector<ChapterChatMessage>& history,
                             const std::vector<ChatImageAttachment>& attachments) {
    const ModelConfig model = load_default_model(state, "multimodal");
    outline::ChapterRevisionInput prompt;
    prompt.node_id = node.id;
    prompt.node_title = node.title;
    prompt.node_summary = node.summary;
    prompt.chapter_markdown = chapter.markdown.value_or("");
    prompt.exploration_summary = chapter.context_summary.value_or("");
    prompt.child_node_context = child_content;
    prompt.history = history;
    prompt.instruction = instruction;
    prompt.language = product.document_language;
    LlmChatRequest request;
    request.messages = outline::chapter_revision_prompts(prompt);
    append_attachment_list(request.messages, attachments);
    request.temperature = 0.2;
    std::string answer;
    try {
        answer = request_chat_completion(*state.http, model, request).content;
    } catch (const LlmError& failure) {
        // A provider that did not answer is told apart: trying again later
        // may help, where a refusal would not.
        if (failure.kind() == LlmErrorKind::NotAnswering) throw llm_error_to_api_error(failure, "chapter.modelFailed", model);
        throw bad_request("chapter.modelFailed");
    } catch (const std::exception&) {
        throw bad_request("chapter.modelFailed");
    }
    try {
        return read_model_proposal(parse_model_json_object(answer));
    } catch (const std::exception&) {
        throw bad_request("chapter.invalidResponse");
    }
}

}  // namespace

std::vector<std::string> read_chat_image_inputs(const RecordReader& reader) {
    std::vector<std::string> sources;
    const Json* images = reader.find("images");
    if (images == nullptr) return sources;
    const std::string path = reader.member_path("images");
    if (!images->is_array()) detail::throw_type(path, *images, "a sequence");
    for (std::size_t i = 0; i < images->size(); ++i) {
        const RecordReader image((*images)[i], "ChatImageInput", path + "[" + std::to_string(i) + "]");
        sources.push_back(image.required<std::string>("src"));
    }
    return sources;
}

ChatInput read_chat_input(const RecordReader& reader) {
    ChatInput input;
    input.instruction = reader.required<std::string>("instruction");
    input.mode = reader.optional<std::string>("mode");
    input.mocks = reader.optional<bool>("mocks");
    input.base_updated_at = reader.optional<std::string>("baseUpdatedAt");
    input.images = read_chat_image_inputs(reader);
    return input;
}

Json to_json(const ChapterChatResult& result) {
    Json out = Json::object();
    if (result.proposal) out["proposal"] = proposal_to_json(*result.proposal);
    Json history = Json::array();
    for (const auto& message : result.chat_history) {
        history.push_back(Json::parse(docs_store::chat_message_to_json(message).dump()));
    }
    out["chatHistory"] = std::move(history);
    if (result.chapter) out["chapter"] = *result.chapter;
    return out;
}

ModelProposal read_model_proposal(const Json& value) {
    ModelProposal proposal;
    Json operations = Json::array();
    if (value.is_array()) {
        if (value.size() != 2) throw JsonShapeError("invalid length, expected a record of 2 members");
        proposal.summary = json_value_as<std::string>(value[0], "[0]");
        operations = value[1];
    } else {
        const RecordReader reader(value, "ModelProposal");
        proposal.summary = reader.value_or<std::string>("summary", "");
        if (const Json* list = reader.find("operations"); list != nullptr && !list->is_null()) operations = *list;
    }
    if (!operations.is_array()) detail::throw_type("operations", operations, "a sequence");
    for (std::size_t i = 0; i < operations.size(); ++i) {
        proposal.operations.push_back(operation_from_json(operations[i], "operations[" + std::to_string(i) + "]"));
    }
    return proposal;
}

std::string capped_message_text(std::string_view text) {
    if (text.size() <= kChatMessageMaxBytes) return std::string(text);
    std::size_t end = kChatMessageMaxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

std::pair<std::vector<ChapterChatMessage>, ChapterRecord> append_chapter_chat_exchange(
    const AppState& state, const docs_store::ProjectDocsPaths& paths, const ChapterRecord& loaded,
    const std::string& instruction, const std::string& reply, const std::string& created_at,
    const std::vector<ChapterChatImage>& images) {
    const auto lock = chapters::chapter_locks(state).save_lock(paths.root, loaded.node_id);
    auto stored = docs_store::read_chapter_file(paths, loaded.node_id);
    if (!stored) throw not_found("chapter.notFound");
    if (stored->updated_at != loaded.updated_at) throw conflict("chapter.conflict");
    auto history = history_or_empty(stored->chat_history);
    history.push_back({"user", capped_message_text(instruction), created_at, images});
    history.push_back({"assistant", capped_message_text(reply), created_at, {}});
    if (history.size() > kChapterChatHistoryCap) {
        history.erase(history.begin(), history.end() - kChapterChatHistoryCap);
    }
    stored->chat_history = history_text(history);
    stored->product_id = paths.project_id;
    docs_store::write_chapter_file(paths, *stored);
    return {std::move(history), std::move(*stored)};
}

ChapterChatResult revise_chapter_by_chat(const AppState& state, std::int64_t product_id, std::int64_t node_id,
                                         const ChatInput& input) {
    std::string mode = "quick";
    if (input.mode) {
        mode = std::string(trim_white_space(*input.mode));
        if (mode.empty()) mode = "deep";
        if (mode != "quick" && mode != "deep") throw bad_request("chapter.invalidChatMode");
    }
    const std::string instruction(trim_white_space(input.instruction));
    if (instruction.empty()) throw bad_request("chapter.instructionRequired");
    const auto paths = docs_store::load_project_docs_store(state, product_id);
    const auto pasted = load_chat_images(input.images, paths.root);
    const auto outline = docs_store::load_docs_outline(paths.root);
    if (!outline) throw not_found("outline.nodeNotFound");
    const docs_store::OutlineNode& node = chapters::find_outline_node(*outline, node_id);
    if (node.change_kind == "removed" || node.excluded) throw bad_request("proposal.targetUnavailable");
    auto existing = docs_store::read_chapter_file(paths, node_id);
    const bool is_new = !existing;
    ChapterRecord chapter = chapters::chapter_or_new_text_chapter(std::move(existing), node, product_id, outline->id, utc_now_text());
    // Only a generation whose task is really registered counts as busy: a
    // status left in flight by a crash must not lock the chapter for good.
    if (chapters::is_active_chapter_status(chapter.status) && state.tasks &&
        state.tasks->is_running(chapters::kChapterTaskKind, chapters::chapter_task_id(node_id))) {
        throw conflict("chapter.busy");
    }
    if (chapter.draft_id) throw conflict("chapter.draftPending");
    if (input.base_updated_at && !input.base_updated_at->empty() && *input.base_updated_at != chapter.updated_at) {
        throw conflict("chapter.conflict");
    }
    const db::ProductRow product = find_product(state, product_id);

    const auto project_type = parse_project_type(product.project_type);
    const bool mobile = project_type && *project_type != ProjectType::Web;
    if (mobile && asks_for_screenshots(instruction)) {
        if (is_new) {
            const auto lock = chapters::chapter_locks(state).save_lock(paths.root, node_id);
            if (docs_store::read_chapter_file(paths, node_id)) throw conflict("chapter.conflict");
            docs_store::write_chapter_file(paths, chapter);
        }
        auto [history, saved] = append_chapter_chat_exchange(state, paths, chapter, instruction,
                                                             not_web_screenshot_reply(product.document_language),
                                                             utc_now_text(), history_images(input, pasted));
        return {std::nullopt, std::move(history), chapter_view_json(state, saved)};
    }

    // Preparation shared by both modes.
    const bool has_body = chapter.markdown && !trim_white_space(*chapter.markdown).empty();
    std::vector<ChatImageAttachment> attachments = pasted;
    if (chapter.markdown) {
        std::vector<std::pair<std::string, std::string>> body_images;
        for (auto& source : collect_chat_image_attachments(*chapter.markdown)) {
            body_images.emplace_back(std::move(source), "章节“" + node.title + "”正文引用的截图");
        }
        std::set<std::filesystem::path> pasted_paths;
        for (const auto& image : pasted) pasted_paths.insert(image.path);
        const std::size_t room = kChatImageMaxCount > pasted.size() ? kChatImageMaxCount - pasted.size() : 0;
        auto extra = build_chat_image_parts(paths.root, body_images, pasted.size(), room, pasted_paths);
        attachments.insert(attachments.end(), extra.begin(), extra.end());
    }
    std::optional<ChildNodeContext> children;
    if (!has_body) children = build_child_node_context(paths, *outline, node_id);
    const auto history = history_or_empty(chapter.chat_history);

    ModelProposal answer;
    if (mode == "deep") {
        CodexRevisionRequest request;
        request.product = &product;
        request.node = &node;
        request.chapter = &chapter;
        request.instruction = instruction;
        request.child_node_index = children ? children->index : std::string();
        request.history = &history;
        request.attachments = &attachments;
        request.mocks = input.mocks.value_or(false);
        auto revision = revise_chapter_by_codex(state, request);
        answer.summary = std::move(revision.summary);
        answer.operations = {{OperationKind::ChapterReplace, node_id, std::move(revision.markdown)}};
    } else {
        answer = quick_revision(state, product, node, chapter, instruction, children ? children->content : "",
                                history, attachments);
    }

    // Finishing, for both modes.
    validate_authoring_operation("node", node_id, answer.operations);
    if (is_new) {
        const auto lock = chapters::chapter_locks(state).save_lock(paths.root, node_id);
        if (docs_store::read_chapter_file(paths, node_id)) throw conflict("chapter.conflict");
        docs_store::write_chapter_file(paths, chapter);
    }
    const std::int64_t finished = now_ms();
    const std::string created_at = utc_ms_text(finished);
    std::string reply(trim_white_space(answer.summary));
    if (reply.empty()) reply = kDefaultReply;
    auto [chat_history, saved] =
        append_chapter_chat_exchange(state, paths, chapter, instruction, reply, created_at, history_images(input, pasted));

    AuthoringProposal proposal;
    proposal.id = "proposal-" + std::to_string(node_id) + "-" + std::to_string(finished);
    proposal.scope = "node";
    proposal.product_id = product_id;
    proposal.document_id = chapter.document_id.value_or(outline->id);
    proposal.node_id = node_id;
    proposal.instruction = instruction;
    proposal.summary = reply;
    proposal.base_revisions = {{"chapter:" + std::to_string(node_id), chapter.updated_at}};
    proposal.operations = std::move(answer.operations);
    proposal.created_at = created_at;
    proposal.expires_at = utc_ms_text(finished + kProposalLifetimeMs);
    proposal_store(state).store(proposal);
    return {std::move(proposal), std::move(chat_history), chapter_view_json(state, saved)};
}

}  // namespace qorva::authoring
