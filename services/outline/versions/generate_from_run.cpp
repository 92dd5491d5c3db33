// Outline generation from a stored requirement extraction run: no agent,
// the run's modules become the draft that reconciliation merges.
#include "db/extraction_run.hpp"
#include "db/pool.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/clock.hpp"
#include "services/outline/versions/document_store.hpp"
#include "services/outline/tree/draft.hpp"
#include "services/outline/versions/outline_service.hpp"
#include "services/outline/versions/outline_store.hpp"
#include "services/outline/versions/compare.hpp"
#include "services/outline/versions/reconcile.hpp"
#include "core/text.hpp"
#include "services/products/records/find_product.hpp"

namespace qorva::outline {
namespace {

ApiError no_extraction_error() { return bad_request("outline.noExtraction"); }

// A named run is looked up whatever its status, so a run without a result gets through here and is
// refused by read_run_modules. Without an id, only succeeded or partial runs with a result
// qualify, highest id first.
std::optional<db::ExtractionRunRow> find_extraction_run(const AppState& state, std::int64_t product_id,
                                                        std::optional<std::int64_t> run_id) {
    std::vector<db::ExtractionRunRow> rows;
    try {
        auto connection = state.db->acquire();
        if (run_id) {
            rows = db::select_rows<db::ExtractionRunRow>(*connection, "WHERE id = ? AND product_id = ? AND deleted = 0",
                                                         {*run_id, product_id});
        } else {
            rows = db::select_rows<db::ExtractionRunRow>(
                *connection,
                "WHERE product_id = ? AND deleted = 0 AND status IN ('succeeded', 'partial') AND result_json IS NOT NULL "
                "ORDER BY id DESC LIMIT 1",
                {product_id});
        }
    } catch (const std::exception& error) {
        // Only database failures become internal errors; finding no row is a normal outcome that
        // draft_from_run answers with noExtraction.
        throw internal_error_from(error);
    }
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

std::vector<ExtractedModule> read_run_modules(const db::ExtractionRunRow& run) {
    if (!run.result_json) throw no_extraction_error();
    try {
        auto modules = deserialize_extraction_result_modules(parse_json_strict(*run.result_json));
        // Whether or not the handler below catches this one, the caller receives the same error.
        if (modules.empty()) throw no_extraction_error();
        return modules;
    } catch (const std::runtime_error&) {
        throw no_extraction_error();
    }
}

// Titles as the agent path cleans them; a node without a title goes with
// everything under it.
template <class Record>
bool clean_name(Record& record) {
    // When no title is left, the record stays as it was and false tells the caller to drop it.
    auto name = text::squash_whitespace_truncated(record.name, kTitleLimit);
    if (!name) return false;
    record.name = std::move(*name);
    return true;
}

void clean_run_names(std::vector<ExtractedModule>& modules) {
    // Works from the top down, so nothing under a dropped module is looked at. A module that loses
    // all its features still stays, because only its own title counts.
    std::erase_if(modules, [](ExtractedModule& module) {
        if (!clean_name(module)) return true;
        std::erase_if(module.features, [](ExtractedFeature& feature) {
            if (!clean_name(feature)) return true;
            std::erase_if(feature.scenarios, [](ExtractedScenario& scenario) { return !clean_name(scenario); });
            return false;
        });
        return false;
    });
}

struct RunDraft {
    db::ExtractionRunRow run;
    std::vector<OutlineProposalNode> draft;
};

// The named run (else the newest usable one) as the draft to merge.
RunDraft draft_from_run(const AppState& state, std::int64_t product_id, const GenerateOutlineInput& input) {
    const auto product = find_product(state, product_id);
    auto run = find_extraction_run(state, product_id, input.run_id);
    if (!run) throw no_extraction_error();
    auto modules = read_run_modules(*run);
    // Cleaning can empty a list that read_run_modules accepted, hence the second check for
    // emptiness.
    clean_run_names(modules);
    if (modules.empty()) throw no_extraction_error();
    return {std::move(*run), build_draft_outline(modules, product.document_language)};
}

OutlineMergePreview::Node preview_node(const OutlineNode& node, std::optional<std::int64_t> id, bool has_chapter) {
    return {id, node.title, node.kind, has_chapter};
}

}  // namespace

// Runs the merge that generation runs, with the preview flag set and without saving, then sorts
// the differences between the current and the merged nodes by id.
OutlineMergePreview preview_outline_from_extraction(const AppState& state, std::int64_t product_id,
                                                    const GenerateOutlineInput& input) {
    auto source = draft_from_run(state, product_id, input);
    const auto store = open_outline_store(state, product_id);
    if (input.document_id) load_editable_outline(store.paths, *input.document_id);
    OutlineMergePreview preview;
    auto current = docs_store::load_docs_outline(store.paths.root);
    // Without a current outline there is nothing to compare with, so the preview keeps its default
    // values.
    if (!current) return preview;
    preview.status = current->status;

    ReconcileInput merge;
    merge.paths = store.paths;
    merge.product_id = product_id;
    // Copied rather than moved: the current nodes are needed again below for the comparison and
    // for their order.
    merge.current = current;
    merge.proposal = std::move(source.draft);
    merge.preview = true;
    const auto merged = reconcile_generated_outline(std::move(merge));

    // Example: the current nodes are 4, 5 and 6, the merged ones 4, 5 (now marked removed) and 9.
    // Then 9 is added, 5 is removed and 6, missing from the merge, is deleted.
    const NodeMap before = index_nodes_by_id(current->nodes);
    IdSet kept;
    IdSet newly_removed;
    for (const auto& node : merged.nodes) {
        kept.insert(node.id);
        const auto old = before.find(node.id);
        if (old == before.end()) {
            // Shown without an id, because the merge is not saved here and its new id would name
            // no stored node.
            preview.added.push_back(preview_node(node, std::nullopt, false));
        } else if (node.change_kind == "removed" && old->second.change_kind != "removed") {
            // A node that already carried the removed mark before the merge is not reported again.
            newly_removed.insert(node.id);
        }
    }
    const auto chaptered = collect_chapter_protected_ids(store.paths, newly_removed);
    // In the document's order, which reads as the outline does.
    for (const auto& node : current->nodes) {
        if (newly_removed.contains(node.id)) {
            preview.removed.push_back(preview_node(node, node.id, chaptered.contains(node.id)));
        } else if (!kept.contains(node.id)) {
            preview.deleted.push_back(preview_node(node, node.id, false));
        }
    }
    return preview;
}

OutlineView generate_outline_from_extraction(const AppState& state, std::int64_t product_id,
                                             const GenerateOutlineInput& input) {
    // The draft is built before the store is opened, so a run without usable modules ends the
    // request before the outline is read.
    auto [run, draft] = draft_from_run(state, product_id, input);
    const auto store = open_outline_store(state, product_id);
    // The given id serves only for this check; the merge below starts from the current document in
    // any case.
    if (input.document_id) load_editable_outline(store.paths, *input.document_id);
    ReconcileInput merge;
    merge.paths = store.paths;
    merge.product_id = product_id;
    merge.current = docs_store::load_docs_outline(store.paths.root);
    merge.proposal = std::move(draft);
    auto document = reconcile_generated_outline(std::move(merge));

    // The merged outline counts as unconfirmed again, whatever the old one was. The run id
    // recorded here is what load_latest_run_version later searches for.
    document.status = "draft";
    document.generated_from_run_id = run.id;
    document.generated_from_run_version = run.version;
    document.confirmed_at.reset();
    // Bumped before the save, so that the stored document and the returned view carry the same new
    // revision.
    bump_document_revision(document);
    save_outline_document(store.paths, document);
    return build_outline_view(store.paths, product_id, document, std::nullopt);
}

}  // namespace qorva::outline
