/*
 * Carries out the selected operations of a stored proposal in two passes. The first checks each
 * one against the current outline and chapters without changing anything; the second writes. A
 * chapter replacement becomes a draft that the chapter points to, so the chapter text itself stays
 * as it is, while title and summary changes go straight to the outline. The revisions recorded
 * with the proposal link the passes: they are compared in the first and handed to the writers in
 * the second, which catches changes made in between.
 */
#include "services/authoring/proposal_apply.hpp"

#include <set>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/tasks.hpp"
#include "core/view_json.hpp"
#include "services/authoring/proposals.hpp"
#include "services/chapters/records/chapter_locks.hpp"
#include "services/chapters/records/lookups.hpp"
#include "services/chapters/save.hpp"
#include "services/docs_store/chapters.hpp"
#include "services/docs_store/drafts.hpp"
#include "services/docs_store/layout.hpp"
#include "services/docs_store/outline.hpp"
#include "services/outline/versions/inputs.hpp"
#include "services/outline/versions/outline_service.hpp"

namespace qorva::authoring {
namespace {

// The pointer refers into the outline passed in and is null for an unknown id.
const docs_store::OutlineNode* find_outline_node(const docs_store::OutlineDocument& outline, std::int64_t id) {
    for (const auto& node : outline.nodes) {
        if (node.id == id) return &node;
    }
    return nullptr;
}

// Keys join the prefix and the node id, as in "chapter:12" or "outline:12". Nothing is returned
// when the proposal recorded no revision under that key.
std::optional<std::string> baseline(const AuthoringProposal& proposal, const char* prefix, std::int64_t node_id) {
    const auto it = proposal.base_revisions.find(prefix + std::to_string(node_id));
    if (it == proposal.base_revisions.end()) return std::nullopt;
    return it->second;
}

}  // namespace

// A missing list stays unset and later selects every operation, whereas an empty list selects none
// and is refused by apply_proposal.
ApplyProposalInput read_apply_proposal_input(const RecordReader& reader) {
    ApplyProposalInput input;
    if (const auto list = reader.optional<Json>("operations")) {
        input.operations = json_array_as<std::uint64_t>(*list, reader.member_path("operations"));
    }
    return input;
}

Json to_json(const ApplyProposalResult& result) {
    return Json{{"proposalId", result.proposal_id},
                {"applied", result.applied},
                {"chapterUpdates", result.chapter_updates},
                {"outlineUpdates", result.outline_updates},
                {"draftsCreated", result.drafts_created}};
}

ApplyProposalResult apply_proposal(const AppState& state, const std::string& proposal_id,
                                   const ApplyProposalInput& input) {
    const auto found = proposal_store(state).get(proposal_id);
    if (!found) throw not_found("proposal.notFound");
    const AuthoringProposal& proposal = *found;
    // The stored operations are validated again before their positions or node ids are used.
    validate_authoring_operation(proposal.scope, proposal.node_id, proposal.operations);

    // An ordered set: repeated positions count once, and operations run in proposal order whatever
    // order the request used. A request of [2, 0, 2] applies 0, then 2.
    std::set<std::uint64_t> selection;
    if (input.operations) {
        selection.insert(input.operations->begin(), input.operations->end());
    } else {
        for (std::uint64_t i = 0; i < proposal.operations.size(); ++i) selection.insert(i);
    }
    // The set is sorted, so testing its largest element covers them all; with three operations,
    // position 3 is out of range. The empty test must come first because rbegin of an empty set
    // cannot be dereferenced.
    if (selection.empty() || *selection.rbegin() >= proposal.operations.size()) {
        throw bad_request("proposal.invalidSelection");
    }

    const auto paths = docs_store::load_project_docs_store(state, proposal.product_id);
    const auto outline = docs_store::load_docs_outline(paths.root);
    if (!outline) throw not_found("outline.notFound");
    if (outline->id != proposal.document_id) throw conflict("proposal.stale");

    // Every check runs before the first change.
    std::set<std::int64_t> replaced;
    for (const auto position : selection) {
        const auto& operation = proposal.operations[position];
        const auto* node = find_outline_node(*outline, operation.node_id);
        if (node == nullptr || node->change_kind == "removed" || node->excluded) throw conflict("proposal.stale");
        // Outline changes are compared with the node's updatedAt, chapter replacements with the
        // chapter's own, so each kind needs its own baseline key.
        if (operation.kind != OperationKind::ChapterReplace) {
            const auto base = baseline(proposal, "outline:", node->id);
            if (!base) throw bad_request("proposal.invalid");
            if (*base != node->updated_at) throw conflict("proposal.stale");
            continue;
        }
        const auto chapter = docs_store::read_chapter_file(paths, node->id);
        if (!chapter) throw conflict("proposal.stale");
        // Without a task registry in the state, this check is skipped.
        if (state.tasks && chapters::is_chapter_generation_running(chapter, *state.tasks)) {
            throw conflict("chapter.busy");
        }
        // A second replacement of one node would find the first one's draft pending.
        if (chapter->draft_id || !replaced.insert(node->id).second) throw conflict("chapter.draftPending");
        const auto base = baseline(proposal, "chapter:", node->id);
        if (!base) throw bad_request("proposal.invalid");
        if (*base != chapter->updated_at) throw conflict("proposal.stale");
    }

    ApplyProposalResult result;
    result.proposal_id = proposal_id;
    const auto drafts = docs_store::drafts_dir(state.data_root);
    for (const auto position : selection) {
        const auto& operation = proposal.operations[position];
        if (operation.kind == OperationKind::ChapterReplace) {
            // The first pass has already refused a selected operation without a baseline, so the
            // empty fallback is not expected to be used.
            const std::string base = baseline(proposal, "chapter:", operation.node_id).value_or("");
            // Read, compare and write as one step against every other chapter writer.
            const auto lock = chapters::chapter_locks(state).save_lock(paths.root, operation.node_id);
            // Read again under the lock, because the copy from the first pass may be out of date
            // by now. The lock is held to the end of this branch, past the save.
            auto chapter = docs_store::read_chapter_file(paths, operation.node_id);
            if (!chapter) throw conflict("proposal.stale");
            const std::int64_t now = now_ms();
            docs_store::ChapterDraft draft;
            // Node id plus milliseconds is distinct within one proposal, as the first pass allows
            // only one replacement per node.
            draft.id = "draft-authoring-" + std::to_string(operation.node_id) + "-" + std::to_string(now);
            draft.product_id = proposal.product_id;
            draft.document_id = proposal.document_id;
            draft.node_id = operation.node_id;
            draft.source = "authoring";
            draft.markdown = operation.text;
            draft.summary = proposal.summary;
            draft.base_updated_at = base;
            draft.exploration_session_id = chapter->exploration_session_id;
            draft.created_at = utc_ms_text(now);
            // Written before the chapter is saved, so the chapter does not name a draft that is
            // not on disk yet.
            docs_store::write_draft_file(drafts, draft);
            chapter->draft_id = draft.id;
            chapter->product_id = proposal.product_id;
            // The chapter keeps its text and updatedAt; a save that landed
            // since the proposal was made refuses this one instead of being reverted.
            chapters::save_chapter_checked(paths, *chapter, base);
            result.chapter_updates.push_back(operation.node_id);
            ++result.drafts_created;
        } else {
            outline::UpdateNodeInput update;
            update.document_id = proposal.document_id;
            // Checked again under the outline's lock, against the node as the
            // check above found it at the proposal's version: a writer's
            // change of the same text since is refused, not overwritten, while
            // the node's other texts (this proposal's own change of one
            // included) are kept.
            const auto* checked = find_outline_node(*outline, operation.node_id);
            update.base.updated_at = baseline(proposal, "outline:", operation.node_id).value_or("");
            if (operation.kind == OperationKind::OutlineUpdateTitle) {
                update.title = operation.text;
                // Only the field being changed is sent as the base, so a title and a summary
                // operation on one node do not collide even though the first may alter the node's
                // updatedAt.
                update.base.fields = Json{{"title", checked->title}};
            } else {
                update.summary = std::optional<std::string>(operation.text);
                update.base.fields = Json{{"summary", nullable(checked->summary)}};
            }
            outline::update_outline_node(state, proposal.product_id, operation.node_id, update);
            result.outline_updates.push_back(operation.node_id);
        }
    }
    // Reached only when every selected operation went through; an exception leaves the proposal
    // stored. Operations that were not selected go away with it.
    proposal_store(state).remove(proposal_id);
    result.applied = selection.size();
    return result;
}

}  // namespace qorva::authoring
