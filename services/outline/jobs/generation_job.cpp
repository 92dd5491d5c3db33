// The full outline generation from the product's project folder.
#include <algorithm>

#include "core/app_state.hpp"
#include "core/channel_log.hpp"
#include "core/error.hpp"
#include "services/docs_store/outline.hpp"
#include "services/models/model_configs.hpp"
#include "services/outline/jobs/agent_job_common.hpp"
#include "services/outline/jobs/agent_jobs.hpp"
#include "services/outline/jobs/answer.hpp"
#include "services/outline/jobs/codex_run.hpp"
#include "services/outline/versions/document_store.hpp"
#include "services/outline/tree/draft.hpp"
#include "services/outline/jobs/generation_claims.hpp"
#include "services/outline/jobs/missing_ui.hpp"
#include "services/outline/jobs/outline_prompts.hpp"
#include "services/outline/versions/outline_store.hpp"
#include "services/outline/versions/reconcile.hpp"
#include "services/outline/tree/tree_text.hpp"
#include "services/outline/tree/tree_view.hpp"
#include "services/products/records/find_product.hpp"

namespace qorva::outline {
namespace {

constexpr std::string_view kOperation = "outline.generate";

// Sends one status step with a counted message: the count travels as a parameter of the localized
// code and also inside the plain fallback. The caller supplies the spaces, so "Removed ", 3 and "
// nodes missing UI capability" give "Removed 3 nodes missing UI capability".
void report_count(const ProgressSink& progress, std::string code, std::size_t count, std::string_view before,
                  std::string_view after) {
    auto message = localized_message_count_param(localized_message_new(std::move(code)), "count", count);
    message = localized_message_fallback(std::move(message),
                                         std::string(before) + std::to_string(count) + std::string(after));
    send_progress(progress, outline_progress_event("status", std::move(message)));
}

// Records the answer as it stands after its own removals and the module limit, but before nodes
// with a missing UI are taken out. The removals are the ids the model named, without those the
// exploration adds later.
void log_response(const ModelConfig& model, const OutlineCodexResult& run, const std::vector<ExtractedModule>& modules,
                  const std::vector<std::int64_t>& removals) {
    Json output = Json::object();
    output["removeExistingNodeIds"] = removals;
    output["modules"] = extracted_modules_json(modules);
    Json record = Json::object();
    record["operation"] = kOperation;
    record["method"] = "CODEX_CLI";
    record["modelProvider"] = model.provider;
    record["model"] = model.model;
    record["elapsedMs"] = run.elapsed_ms;
    record["modules"] = modules.size();
    record["removeExistingNodeIds"] = removals;
    record["output"] = std::move(output);
    record["stdoutBytes"] = run.answer.size();
    write_channel_log(LogChannel::agent, "llm response", std::move(record));
}

// The nodes an answer may not bring back: those it removed, and hand-made
// ones, which survive a regeneration on their own.
IdSet not_restorable(const IdSet& removal, const std::optional<OutlineDocument>& current) {
    // Without a stored outline the removals are the whole result.
    IdSet out = removal;
    if (current) {
        for (const auto& node : current->nodes) {
            if (node.manual) out.insert(node.id);
        }
    }
    return out;
}

}  // namespace

// Works in three phases: read the stored outline under the store lock, run the agent without it,
// then lock again, reread and merge. The claim spans all three. The document is saved at the very
// end, so an agent failure or an unreadable answer throws before the merge starts.
OutlineView run_outline_generation(const AppState& state, const OutlineJobInput& input) {
    const auto& progress = input.progress;
    send_progress(progress, status_event("outline.preparing", "Preparing outline generation…"));
    const auto product = find_product(state, input.product_id);
    // Must stay a named variable: a temporary would release the product at the end of this
    // statement. It is taken before the first read, so no other claimed job can merge between the
    // outline shown to the agent and this job's own merge.
    const auto claim = generation_claims(state).claim(input.product_id);
    const auto root_text = required_project_root(product);

    std::string existing_outline;
    {
        const auto store = open_outline_store(state, input.product_id);
        send_progress(progress, status_event("outline.readingMaterials",
                                             "Reading project materials and the existing outline…"));
        const auto current = docs_store::load_docs_outline(store.paths.root);
        // A missing outline is passed on as nullopt, which keeps it distinct from a stored outline
        // with no nodes.
        existing_outline =
            render_existing_outline_tree(current ? std::optional(current->nodes) : std::nullopt);
    }  // the lock is not held while the agent runs

    send_progress(progress, status_event("outline.startingAgent", "Starting the agent to analyze the project…"));
    auto model = load_default_model(state, "multimodal");
    const auto root = canonical_project_root(root_text);
    const auto decision = decide_outline_project_mode(root, input.supplement_code, progress);

    auto values = common_prompt_values(product, root, input.supplement_code, decision, input.notes);
    values.emplace_back("EXISTING_OUTLINE", existing_outline);

    OutlineCodexRequest request;
    request.project_root = root;
    request.prompt = render_outline_generation_prompt(values);
    request.output_schema = outline_response_schema();
    request.schema_file_name = "outline-schema.json";
    request.answer_file_name = "outline.json";
    request.operation = std::string(kOperation);
    // Copied, not moved, because log_response needs the provider and model name after the run.
    request.model = model;
    request.log_fields = common_run_details(input.supplement_code, decision, input.notes);
    request.progress = progress;
    request.implementation_scan_allowed = decision.implementation_scan_allowed;
    request.abandoned = input.abandoned;
    const auto run = run_outline_codex(*state.config, std::move(request));

    auto response = parse_outline_response(run.answer);
    IdSet removal(response.remove_existing_node_ids.begin(), response.remove_existing_node_ids.end());
    // The answer may list a node both as removed and inside its modules; the removal wins. This
    // runs before limit_outline_modules, so the limit is applied to modules already rid of those
    // nodes.
    prune_removed_answer_nodes(response.modules, removal);
    auto modules = limit_outline_modules(std::move(response.modules));
    log_response(model, run, modules, response.remove_existing_node_ids);

    // Looked up after the agent has finished, so gaps recorded during the run count as well.
    const auto missing_ui = find_missing_ui_nodes(state.data_root, input.product_id);
    if (!missing_ui.empty()) {
        prune_removed_answer_nodes(modules, missing_ui);
        // Pruning the answer alone would not be enough: the restore step below would take these
        // nodes for ones the model missed and put them back. Adding them to removal blocks that.
        removal.insert(missing_ui.begin(), missing_ui.end());
        report_count(progress, "outline.removedMissingUi", missing_ui.size(), "Removed ", " nodes missing UI capability");
    }
    if (!response.remove_existing_node_ids.empty()) {
        report_count(progress, "outline.removedConfirmed", response.remove_existing_node_ids.size(), "Confirmed removal of ",
                     " obsolete nodes");
    }

    // Read again under the lock: edits made while the agent ran are merged, not overwritten.
    const auto store = open_outline_store(state, input.product_id);
    auto current = docs_store::load_docs_outline(store.paths.root);
    const auto tree = build_outline_tree(current ? current->nodes : std::vector<OutlineNode>{});
    // Has to come before build_draft_outline, which turns modules into the proposal, and before
    // current is moved into the merge. The tree is built from the fresh read, so a node added
    // while the agent ran is considered too.
    const auto restored = restore_missed_existing_nodes(modules, tree, not_restorable(removal, current));
    if (restored > 0) {
        report_count(progress, "outline.restoredExisting", restored, "Restored ", " existing nodes missed by the model");
    }
    send_progress(progress, status_event("outline.saving", "Saving the document outline…"));

    ReconcileInput merge;
    merge.paths = store.paths;
    merge.product_id = input.product_id;
    merge.current = std::move(current);
    merge.proposal = build_draft_outline(modules, product.document_language);
    auto document = reconcile_generated_outline(std::move(merge));
    // A regenerated outline goes back to draft and loses its confirmation time, even if the stored
    // one had been confirmed.
    document.status = "draft";
    document.confirmed_at.reset();
    // Raised before saving, so that the stored document and the returned view carry the same new
    // revision. The store opened above is still in scope, so its lock covers the reread, the merge
    // and the save as one step.
    bump_document_revision(document);
    save_outline_document(store.paths, document);
    return build_outline_view(store.paths, input.product_id, document, std::nullopt);
}

}  // namespace qorva::outline
