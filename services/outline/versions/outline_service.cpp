/*
 * Answers outline requests, each while holding the docs root's lock, with a view built from the
 * document it worked on. Node edits pass a callback to edit_outline, which picks the document,
 * saves when the callback reports a change and builds the view. Reading, saving a version,
 * confirming and reopening open the store themselves and keep it in a local, so the lock is
 * released after the view is built.
 */
#include "services/outline/versions/outline_service.hpp"

#include "core/clock.hpp"
#include "services/outline/versions/document_store.hpp"
#include "services/outline/versions/node_edits.hpp"
#include "services/outline/versions/outline_store.hpp"

namespace qorva::outline {

// `document` may stay empty and is passed on that way, so a missing outline still gets a view. The
// run id goes to the view even when a document id chose the document.
OutlineView get_outline(const AppState& state, std::int64_t product_id, const GenerateOutlineInput& query) {
    const auto store = open_outline_store(state, product_id);
    std::optional<OutlineDocument> document;
    if (query.document_id) {
        document = docs_store::load_document_by_id(store.paths, *query.document_id);
    } else if (query.run_id) {
        document = load_latest_run_version(store.paths, *query.run_id);
    } else {
        document = docs_store::load_docs_outline(store.paths.root);
    }
    return build_outline_view(store.paths, product_id, document, query.run_id);
}

OutlineView save_outline_version(const AppState& state, std::int64_t product_id, const DocumentInput& input) {
    const auto store = open_outline_store(state, product_id);
    const auto source = load_outline_for_generation(store.paths, input.document_id);
    // Worked out before the copy is stored, so the copy is not counted: documents of this product
    // at versions 1 and 4 give 5.
    const auto version = next_outline_version_number(store.paths, product_id);
    std::int64_t copies = 0;
    // The list holds the current document as well as the stored ones. With two documents already
    // based on this source, the new copy gets sequence 3.
    for (const auto& listed : list_outline_documents(store.paths)) {
        if (listed.meta.base_document_id == source.id) ++copies;
    }
    OutlineDocument copy = source;
    // Allocation records the id as used straight away, so a failure further down leaves a gap in
    // the ids and not a reuse.
    copy.id = allocate_outline_document_id(store.paths);
    copy.product_id = product_id;
    copy.status = "draft";
    copy.version = version;
    copy.base_document_id = source.id;
    copy.origin = "saved";
    copy.origin_sequence = saturating_next(copies);
    copy.confirmed_at.reset();
    copy.created_at = utc_now_text();
    copy.updated_at = utc_now_text();
    // The nodes keep their ids from the source; their link to the document has to follow the new
    // document id.
    for (auto& node : copy.nodes) node.document_id = copy.id;
    store_outline_version(store.paths, copy);
    return build_outline_view(store.paths, product_id, copy, std::nullopt);
}

// Does not go through edit_outline, because that raises the revision whenever a step reports a
// change. Confirming again replaces the earlier confirmation time.
OutlineView confirm_outline(const AppState& state, std::int64_t product_id) {
    const auto store = open_outline_store(state, product_id);
    auto document = load_outline_for_generation(store.paths, std::nullopt);
    document.status = "confirmed";
    document.confirmed_at = utc_now_text();
    document.updated_at = utc_now_text();
    save_outline_document(store.paths, document);
    return build_outline_view(store.paths, product_id, document, std::nullopt);
}

OutlineView reopen_outline(const AppState& state, std::int64_t product_id) {
    const auto store = open_outline_store(state, product_id);
    auto document = load_outline_for_generation(store.paths, std::nullopt);
    document.status = "draft";
    // Cleared together with the status, so a draft does not carry the time of an earlier
    // confirmation.
    document.confirmed_at.reset();
    document.updated_at = utc_now_text();
    save_outline_document(store.paths, document);
    return build_outline_view(store.paths, product_id, document, std::nullopt);
}

OutlineView create_outline_node(const AppState& state, std::int64_t product_id, const CreateNodeInput& input) {
    return edit_outline(state, product_id, input.document_id, std::nullopt,
                        [&](OutlineDocument& document, const ProjectDocsPaths& paths) {
                            // Taking an id writes state.json, so it is left to create_node to ask
                            // for one; refused input uses up no id.
                            create_node(document, input, [&] { return allocate_outline_node_id(paths); });
                            return true;
                        });
}

OutlineView update_outline_node(const AppState& state, std::int64_t product_id, std::int64_t node_id,
                                const UpdateNodeInput& input) {
    return edit_outline(state, product_id, input.document_id, node_id, [&](OutlineDocument& document, const auto&) {
        update_node_texts(document, node_id, input);
        // Counts as a change even when the texts are the same as before, so the revision goes up
        // and the document is saved.
        return true;
    });
}

OutlineView delete_outline_node(const AppState& state, std::int64_t product_id, std::int64_t node_id,
                                const DocumentInput& input) {
    return edit_outline(state, product_id, input.document_id, node_id, [&](OutlineDocument& document, const auto&) {
        // An exception from here leaves edit_outline before its save, so the stored document stays
        // as it was.
        delete_node(document, node_id);
        return true;
    });
}

OutlineView move_outline_nodes(const AppState& state, std::int64_t product_id, const ReorderInput& input) {
    // With nothing to move, the revision stays and nothing is saved, but the caller still gets the
    // view.
    return edit_outline(state, product_id, input.document_id, std::nullopt,
                        [&](OutlineDocument& document, const auto&) { return move_nodes(document, input); });
}

OutlineView step_outline_node(const AppState& state, std::int64_t product_id, std::int64_t node_id,
                              const MoveNodeInput& input) {
    return edit_outline(state, product_id, input.document_id, node_id, [&](OutlineDocument& document, const auto&) {
        return step_node(document, node_id, input.direction);
    });
}

OutlineView set_outline_exclusion(const AppState& state, std::int64_t product_id, const BatchExclusionInput& input) {
    return edit_outline(state, product_id, input.document_id, std::nullopt,
                        [&](OutlineDocument& document, const auto&) {
                            return set_nodes_excluded(document, input.node_ids, input.excluded);
                        });
}

OutlineView clear_outline_markers(const AppState& state, std::int64_t product_id, const ClearMarkersInput& input) {
    // Clearing the same kinds a second time finds no marker, so the revision goes up once and not
    // twice.
    return edit_outline(state, product_id, input.document_id, std::nullopt,
                        [&](OutlineDocument& document, const auto&) { return clear_node_markers(document, input); });
}

}  // namespace qorva::outline
