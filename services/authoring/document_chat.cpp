/*
 * Runs one chat instruction on part of an outline and turns the model's answer into a stored
 * proposal. The input is checked and the scope resolved to a set of nodes before the prompt is
 * built from the outline text, the earlier conversation and the images. The answer is parsed,
 * validated and held to that set; only then are absent target chapters created and the revision of
 * each target noted. The proposal is stored first and the exchange added to the history after it.
 * Proposed changes are not applied here: the new chapter files are the only writes to the document
 * store.
 */
#include "services/authoring/document_chat.hpp"

#include <algorithm>
#include <set>

#include "core/text.hpp"
#include "db/product.hpp"
#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/tasks.hpp"
#include "services/authoring/document_history.hpp"
#include "services/authoring/document_scope.hpp"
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
#include "services/outline/jobs/prompt_blocks.hpp"
#include "services/products/records/find_product.hpp"
#include "services/requirements/chat_images.hpp"

namespace qorva::authoring {
namespace {

using docs_store::ChapterRecord;
using docs_store::OutlineNode;

constexpr std::string_view kDefaultSummary = "建议修改目录";

// The pointer refers into the outline's own node list, so the outline must outlive it and stay
// unchanged meanwhile.
const OutlineNode* find_node(const docs_store::OutlineDocument& outline, std::int64_t id) {
    for (const auto& node : outline.nodes) {
        if (node.id == id) return &node;
    }
    return nullptr;
}

bool unavailable(const OutlineNode& node) { return node.change_kind == "removed" || node.excluded; }

// Without a task registry no generation counts as running.
bool generation_live(const AppState& state, const ChapterRecord& chapter) {
    return state.tasks && chapters::is_chapter_generation_running(chapter, *state.tasks);
}

// Gives each replacement target a chapter file, since collect_base_revisions refuses a target
// without one and must therefore run afterwards. Unknown, removed and excluded nodes are passed
// over silently here; that later call reports them.
void create_missing_target_chapters(const AppState& state, const docs_store::ProjectDocsPaths& paths,
                                    const docs_store::OutlineDocument& outline,
                                    const std::vector<AuthoringOperation>& operations) {
    std::set<std::int64_t> seen;
    for (const auto& operation : operations) {
        // Several replacements of one node need only one pass, and title or summary changes need
        // no chapter file.
        if (operation.kind != OperationKind::ChapterReplace || !seen.insert(operation.node_id).second) continue;
        // The lock is taken before the file is looked for and held through the write. Otherwise a
        // save under the same lock could land between the two and be overwritten by the empty
        // chapter.
        const auto lock = chapters::chapter_locks(state).save_lock(paths.root, operation.node_id);
        if (docs_store::read_chapter_file(paths, operation.node_id)) continue;
        const OutlineNode* node = find_node(outline, operation.node_id);
        if (node == nullptr || unavailable(*node)) continue;
        docs_store::write_chapter_file(
            paths, chapters::chapter_or_new_text_chapter(std::nullopt, *node, paths.project_id, outline.id, utc_now_text()));
    }
}

}  // namespace

DocumentChatInput read_document_chat_input(const Json& value) {
    DocumentChatInput input;
    if (value.is_array()) {
        if (value.empty()) throw JsonShapeError("invalid length 0, expected struct DocumentChatInput");
        input.instruction = json_value_as<std::string>(value[0], "[0]");
        // A position past the end and an explicit null both mean that the value was not given. For
        // example, ["Shorten it", null, 7] sets the node id to 7 and leaves scope and mode empty.
        const auto at = [&](std::size_t i) -> const Json* { return i < value.size() && !value[i].is_null() ? &value[i] : nullptr; };
        if (const Json* scope = at(1)) input.scope = json_value_as<std::string>(*scope, "[1]");
        if (const Json* node = at(2)) input.scope_node_id = json_value_as<std::int64_t>(*node, "[2]");
        if (const Json* mode = at(3)) input.mode = json_value_as<std::string>(*mode, "[3]");
        if (value.size() > 4) {
            // The fifth value is wrapped in an object so that the array form goes through the same
            // image reader, with the same checks, as the object form.
            const Json wrapped{{"images", value[4]}};
            input.images = read_chat_image_inputs(RecordReader(wrapped, "DocumentChatInput"));
        }
        return input;
    }
    const RecordReader reader(value, "DocumentChatInput");
    input.instruction = reader.required<std::string>("instruction");
    input.scope = reader.optional<std::string>("scope");
    input.scope_node_id = reader.optional<std::int64_t>("scopeNodeId");
    input.mode = reader.optional<std::string>("mode");
    input.images = read_chat_image_inputs(reader);
    return input;
}

// Notes what each target looked like, under keys that tell outline fields from chapter bodies. A
// title change and a replacement on node 7 give "outline:7" with the node's update time and
// "chapter:7" with the chapter's. One bad target refuses the whole list.
std::map<std::string, std::string> collect_base_revisions(const AppState& state,
                                                          const docs_store::ProjectDocsPaths& paths,
                                                          const docs_store::OutlineDocument& outline,
                                                          const std::vector<AuthoringOperation>& operations) {
    std::map<std::string, std::string> base;
    for (const auto& operation : operations) {
        const OutlineNode* node = find_node(outline, operation.node_id);
        if (node == nullptr) throw bad_request("proposal.targetMissing");
        if (unavailable(*node)) throw bad_request("proposal.targetUnavailable");
        const std::string id = std::to_string(node->id);
        if (operation.kind != OperationKind::ChapterReplace) {
            // Repeated changes to one node share an entry; the value comes from the same loaded
            // outline, so keeping the first loses nothing.
            base.try_emplace("outline:" + id, node->updated_at);
            continue;
        }
        const auto chapter = docs_store::read_chapter_file(paths, node->id);
        if (!chapter) throw bad_request("proposal.targetMissing");
        // A running generation or a pending draft may still change the body, so a conflict is
        // reported before any baseline is taken for it.
        if (generation_live(state, *chapter)) throw conflict("chapter.busy");
        if (chapter->draft_id) throw conflict("chapter.draftPending");
        base["chapter:" + id] = chapter->updated_at;
    }
    return base;
}

ChapterChatResult document_chat(const AppState& state, std::int64_t product_id, std::int64_t document_id,
                                const DocumentChatInput& input) {
    // Scope, instruction and mode are checked before anything is loaded, so a malformed request
    // costs no file access and no model call.
    const DocumentChatScope scope = parse_document_chat_scope(input.scope);
    const std::string instruction(trim_white_space(input.instruction));
    if (instruction.empty()) throw bad_request("authoring.instructionRequired");
    const std::string mode = input.mode.value_or("deep");
    if (mode != "quick" && mode != "deep") throw bad_request("authoring.invalidMode");
    const auto paths = docs_store::load_project_docs_store(state, product_id);
    const db::ProductRow product = find_product(state, product_id);
    const auto pasted = load_chat_images(input.images, paths.root);
    const auto outline = load_document_chat_outline(paths, document_id);
    const auto resolved = resolve_document_chat_scope(outline, scope, input.scope_node_id);
    const ChatHistoryKey key{product_id, document_id, scope, input.scope_node_id};
    const auto history = load_document_chat_history(state.data_root, key);
    const std::string outline_text = render_scope_outline_text(paths, outline, resolved.nodes);
    const auto candidates = collect_scope_chapter_images(paths, outline, resolved.nodes);

    std::vector<ChatImageAttachment> attachments = pasted;
    std::set<std::filesystem::path> pasted_paths;
    for (const auto& image : pasted) pasted_paths.insert(image.path);
    // Pasted images come first and chapter images get what is left of the limit. The comparison
    // keeps the unsigned subtraction from wrapping if the pasted ones exceed it.
    const std::size_t room = kChatImageMaxCount > pasted.size() ? kChatImageMaxCount - pasted.size() : 0;
    // The pasted count is passed along because these images follow the pasted ones in the list;
    // the path set keeps a picture that was pasted from being attached twice.
    auto extra = build_chat_image_parts(paths.root, candidates, pasted.size(), room, pasted_paths);
    attachments.insert(attachments.end(), extra.begin(), extra.end());

    const ModelConfig model = load_default_model(state, "multimodal");
    LlmChatRequest request;
    request.messages =
        outline::outline_chat_prompts(resolved.label, outline_text, history, instruction, mode, product.document_language);
    append_attachment_list(request.messages, attachments);
    request.temperature = 0.2;
    std::string answer_text;
    try {
        answer_text = request_chat_completion(*state.http, model, request).content;
    } catch (const LlmError& failure) {
        // A provider that did not answer is told apart: trying again later
        // may help, where a refusal would not.
        if (failure.kind() == LlmErrorKind::NotAnswering) throw llm_error_to_api_error(failure, "authoring.modelFailed", model);
        throw bad_request("authoring.modelFailed");
    } catch (const std::exception&) {
        throw bad_request("authoring.modelFailed");
    }
    ModelProposal answer;
    try {
        // Text that is not a JSON object and an object of the wrong shape end in the same error.
        answer = read_model_proposal(parse_model_json_object(answer_text));
    } catch (const std::exception&) {
        throw bad_request("authoring.invalidResponse");
    }
    validate_authoring_operation("document", std::nullopt, answer.operations);
    for (const auto& operation : answer.operations) {
        // The model may name any node id, so each one is held to the resolved scope. This has to
        // precede the next step, which writes files for the targets.
        if (!resolved.nodes.contains(operation.node_id)) throw bad_request("proposal.outOfScope");
    }
    create_missing_target_chapters(state, paths, outline, answer.operations);
    auto base = collect_base_revisions(state, paths, outline, answer.operations);

    // One clock reading serves the id, the creation time and the expiry, so the lifetime is
    // exactly kProposalLifetimeMs.
    const std::int64_t finished = now_ms();
    AuthoringProposal proposal;
    proposal.id = "proposal-doc-" + std::to_string(document_id) + "-" + std::to_string(finished);
    proposal.scope = "document";
    proposal.product_id = product_id;
    proposal.document_id = document_id;
    proposal.instruction = instruction;
    proposal.summary = std::string(trim_white_space(answer.summary));
    // The test follows the trimming, so a summary of blanks also gets the default.
    if (proposal.summary.empty()) proposal.summary = kDefaultSummary;
    proposal.base_revisions = std::move(base);
    proposal.operations = std::move(answer.operations);
    proposal.created_at = utc_ms_text(finished);
    proposal.expires_at = utc_ms_text(finished + kProposalLifetimeMs);
    // Stored before the history is written, so a conversation entry never appears for a proposal
    // that failed to be stored.
    proposal_store(state).store(proposal);

    std::vector<docs_store::ChapterChatImage> images;
    // Sources and labels are paired by position, and the double bound keeps the index inside both
    // lists.
    for (std::size_t i = 0; i < pasted.size() && i < input.images.size(); ++i) {
        images.push_back({std::string(trim_white_space(input.images[i])), pasted[i].label});
    }
    // Question and answer go in as one append with the same time, so no other exchange of this
    // process can fall between them.
    auto chat_history = append_document_chat_history(
        state.data_root, key,
        {{"user", capped_message_text(instruction), proposal.created_at, std::move(images)},
         {"assistant", capped_message_text(proposal.summary), proposal.created_at, {}}});
    // The proposal is moved only now, because the history entries above still read its summary and
    // creation time.
    return {std::move(proposal), std::move(chat_history), std::nullopt};
}

}  // namespace qorva::authoring
