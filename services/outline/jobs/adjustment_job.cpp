// The scoped adjustment: the agent reworks one module or feature with
// everything below it; the rest of the outline goes back unchanged.
#include <algorithm>

#include "core/app_state.hpp"
#include "core/channel_log.hpp"
#include "core/error.hpp"
#include "services/docs_store/outline.hpp"
#include "services/models/model_configs.hpp"
#include "services/outline/jobs/agent_job_common.hpp"
#include "services/outline/jobs/agent_jobs.hpp"
#include "services/outline/jobs/codex_run.hpp"
#include "services/outline/jobs/generation_claims.hpp"
#include "services/outline/versions/document_store.hpp"
#include "services/outline/jobs/outline_prompts.hpp"
#include "services/outline/versions/outline_store.hpp"
#include "services/outline/versions/reconcile.hpp"
#include "services/outline/jobs/scope_merge.hpp"
#include "services/outline/tree/tree_text.hpp"
#include "services/outline/tree/tree_view.hpp"
#include "core/text.hpp"
#include "services/products/records/find_product.hpp"

namespace qorva::outline {
namespace {

constexpr std::string_view kAdjustOperation = "outline.adjust";

// The few fields needed after the first read, copied so that they outlive the document they came
// from. The depth is 1 for a module and 2 for a feature, as checked_scope lets no other level
// through.
struct Scope {
    std::int64_t id = 0;
    std::int64_t depth = 0;
    std::string title;
    std::string document_kind;
};

// The current document, editable; 400 "outline.notGenerated" without one.
OutlineDocument load_adjustable_outline(const ProjectDocsPaths& paths) {
    auto current = docs_store::load_docs_outline(paths.root);
    if (!current) throw bad_request("outline.notGenerated");
    // Nothing returned by this call is used; the document handed back is the one loaded above.
    load_editable_outline(paths, current->id);
    return std::move(*current);
}

// The scope node as the document holds it now, checked in the order the
// user is told about: missing, home, removed, not a module or feature.
Scope checked_scope(const OutlineDocument& document, std::int64_t scope_id) {
    // Runs on both reads of the outline, before and after the agent, because a node that was a
    // valid scope at first may have been removed in between.
    const auto node = std::find_if(document.nodes.begin(), document.nodes.end(),
                                   [&](const OutlineNode& candidate) { return candidate.id == scope_id; });
    if (node == document.nodes.end()) throw not_found("outline.nodeNotFound");
    if (node->kind == "home" || node->kind == "root") throw bad_request("outline.homeProtected");
    if (node->change_kind == "removed") throw bad_request("outline.scopeRemoved");
    if (node->level != 1 && node->level != 2) throw bad_request("outline.scopeInvalid");
    return {node->id, node->level, node->title, node->document_kind};
}

// The ids reflect the document passed in. The job passes the second read, so nodes added or moved
// during the run are judged by where they are now.
IdSet scope_subtree_ids(const OutlineDocument& document, std::int64_t scope_id) {
    const NodeIndex index(document.nodes);
    const auto ids = collect_subtree_ids(document.nodes, index, scope_id);
    return IdSet(ids.begin(), ids.end());
}

void log_response(const ModelConfig& model, std::uint64_t elapsed_ms, const Scope& scope,
                  const std::vector<std::int64_t>& removals, const OutlineProposalNode& root, std::size_t answer_bytes) {
    Json record = Json::object();
    record["operation"] = kAdjustOperation;
    record["method"] = "CODEX_CLI";
    record["modelProvider"] = model.provider;
    record["model"] = model.model;
    record["elapsedMs"] = elapsed_ms;
    record["scopeNodeId"] = scope.id;
    record["scopeDepth"] = scope.depth;
    record["removeExistingNodeIds"] = removals;
    record["output"] = Json::parse(serialize_proposal_node(root).dump());
    // The caller passes the size of the answer text here, in bytes.
    record["stdoutBytes"] = answer_bytes;
    write_channel_log(LogChannel::agent, "llm response", std::move(record));
}

}  // namespace

OutlineView run_outline_adjustment(const AppState& state, const OutlineJobInput& input, std::int64_t scope_node_id) {
    const auto& progress = input.progress;
    send_progress(progress, status_event("outline.preparingAdjustment", "Preparing the scoped outline adjustment…"));
    const auto product = find_product(state, input.product_id);
    // Held in a local variable so that it lasts until this function returns or throws, across the
    // agent's run and the final save.
    const auto claim = generation_claims(state).claim(input.product_id);
    const auto root_text = required_project_root(product);

    Scope scope;
    std::string scope_path;
    std::string scope_outline;
    {
        // The store and the document end with this block, so whatever the prompt needs is copied
        // into the three variables declared before it.
        const auto store = open_outline_store(state, input.product_id);
        const auto document = load_adjustable_outline(store.paths);
        scope = checked_scope(document, scope_node_id);
        const auto path = scope_path_text(document.nodes, scope.id);
        if (!path) throw not_found("outline.nodeNotFound");
        // Folding the white space keeps a path whose titles contain line breaks on one line of the
        // prompt.
        scope_path = text::fold_white_space(*path);
        scope_outline = render_scope_outline_text(document.nodes, scope.id);
    }  // the lock is not held while the agent runs

    send_progress(progress, status_event("outline.startingAdjustment",
                                         "Starting the agent for the scoped outline adjustment…"));
    auto model = load_default_model(state, "multimodal");
    const auto root = canonical_project_root(root_text);
    const auto decision = decide_outline_project_mode(root, input.supplement_code, progress);

    // Two cases are enough, since checked_scope accepted only levels 1 and 2. Depth 1 gives the
    // level "模块" with features and scenarios below it; depth 2 gives "功能" with scenarios alone.
    const bool module_scope = scope.depth == 1;
    auto values = common_prompt_values(product, root, input.supplement_code, decision, input.notes);
    values.emplace_back("SCOPE_PATH", scope_path);
    values.emplace_back("SCOPE_TITLE", text::fold_white_space(scope.title));
    values.emplace_back("SCOPE_LEVEL", module_scope ? "模块" : "功能");
    values.emplace_back("SCOPE_DEPTH", std::to_string(scope.depth));
    values.emplace_back("SCOPE_ID", std::to_string(scope.id));
    values.emplace_back("CHILD_LEVELS", module_scope ? "功能（L2）和场景（L3）" : "场景（L3）");
    values.emplace_back("EXISTING_SCOPE_OUTLINE", scope_outline);

    // These fields end up in the "llm request" log record, next to the ones that run_outline_codex
    // writes itself.
    auto details = common_run_details(input.supplement_code, decision, input.notes);
    details["scopeNodeId"] = scope.id;
    details["scopeDepth"] = scope.depth;

    OutlineCodexRequest request;
    request.project_root = root;
    request.prompt = render_outline_adjustment_prompt(values);
    request.output_schema = outline_adjustment_schema();
    request.schema_file_name = "outline-adjustment-schema.json";
    request.answer_file_name = "outline-adjustment.json";
    request.operation = std::string(kAdjustOperation);
    // Copied, not moved, because log_response needs the model again after the request has been
    // given away.
    request.model = model;
    request.log_fields = std::move(details);
    request.progress = progress;
    request.implementation_scan_allowed = decision.implementation_scan_allowed;
    request.abandoned = input.abandoned;
    const auto run = run_outline_codex(*state.config, std::move(request));

    auto [adjusted, removals] = parse_outline_adjustment_answer(run.answer, scope.id, scope.depth, scope.document_kind);
    // Logged before the ids are filtered and the missed nodes restored, so the record shows what
    // the agent answered even if a later step throws.
    log_response(model, run.elapsed_ms, scope, removals, adjusted, run.answer.size());

    // Read again under the lock: the user may have edited the outline while
    // the agent ran, and only the scope is the agent's to change.
    const auto store = open_outline_store(state, input.product_id);
    auto current = load_adjustable_outline(store.paths);
    // Called only for its checks; the result is dropped. It stops the job if the user removed the
    // scope, or moved it to another kind of level, while the agent ran.
    checked_scope(current, scope.id);
    const auto in_scope = scope_subtree_ids(current, scope.id);

    // The agent's own id for the top node is overwritten, because the replacement further down
    // finds its place by exactly this id.
    adjusted.existing_id = scope.id;
    IdSet seen;
    keep_scoped_existing_ids(adjusted, in_scope, scope.id, seen);
    IdSet removal;
    // Removals count only inside the scope and never for the scope itself. With scope 12 holding
    // nodes 15 and 16, an answer of 12, 16 and 40 leaves only 16 to remove.
    for (const auto id : removals) {
        if (id != scope.id && in_scope.contains(id)) removal.insert(id);
    }
    if (!removal.empty()) remove_proposals_in_set(adjusted, removal);

    const auto tree = build_outline_tree(current.nodes);
    const auto* existing_scope = find_tree_node(tree, scope.id);
    if (existing_scope == nullptr) throw not_found("outline.nodeNotFound");
    // Collects the ids that restoring must not bring back: those the agent asked to remove and
    // those already marked removed in the outline. Without the first group, nodes taken out just
    // above would count as missed. If 16 is to be removed and 18 is marked removed, the set is 16
    // and 18.
    IdSet kept_out = removal;
    for (const auto& node : current.nodes) {
        if (node.change_kind == "removed") kept_out.insert(node.id);
    }
    // Compares the answer with the scope as it stands in the second read, so a node the user added
    // during the run is considered too. The returned count only feeds the progress message.
    const auto restored = restore_missed_scope_nodes(adjusted, tree_node_to_proposal(*existing_scope), kept_out);
    if (restored > 0) {
        auto message = localized_message_count_param(localized_message_new("outline.restoredScope"), "count", restored);
        message = localized_message_fallback(std::move(message), "Restored " + std::to_string(restored) +
                                                                     " in-scope nodes missed by the model");
        send_progress(progress, outline_progress_event("status", std::move(message)));
    }
    // Checked after restoring, so an answer without children fails only when there was nothing to
    // put back either. Going on would replace the scope with a bare node.
    if (adjusted.children.empty()) throw bad_gateway("outline.codexEmpty");

    // The proposal starts as the whole current outline and only the scope's entry is swapped,
    // which is how the other nodes reach the reconciliation unchanged. It has to be built before
    // the document is moved into the merge input.
    auto proposals = outline_to_proposals(current.nodes);
    if (!replace_proposal_by_existing_id(proposals, scope.id, adjusted)) throw not_found("outline.nodeNotFound");
    send_progress(progress, status_event("outline.saving", "Saving the document outline…"));

    ReconcileInput merge;
    merge.paths = store.paths;
    merge.product_id = input.product_id;
    merge.current = std::move(current);
    merge.proposal = std::move(proposals);
    merge.allow_manual_claims = true;
    auto document = reconcile_generated_outline(std::move(merge));
    // The status and the confirmation time change together, so that a new draft does not carry the
    // confirmation of an earlier revision.
    document.status = "draft";
    document.confirmed_at.reset();
    bump_document_revision(document);
    // The outline is first written here, after every check above has passed.
    save_outline_document(store.paths, document);
    return build_outline_view(store.paths, input.product_id, document, std::nullopt);
}

}  // namespace qorva::outline
