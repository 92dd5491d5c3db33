/*
 * Opens a product's docs root under its lock and runs node edits in that frame. An edit changes a
 * document in memory, which is saved once, after the step has returned; an exception from a check
 * or from the step skips the save.
 */
#include "services/outline/versions/outline_store.hpp"

#include "services/docs_store/layout.hpp"
#include "services/outline/versions/docs_root_lock.hpp"
#include "services/outline/versions/document_store.hpp"
#include "services/products/records/find_product.hpp"

namespace qorva::outline {

OutlineStore open_outline_store(const AppState& state, std::int64_t product_id) {
    auto product = find_product(state, product_id);
    // Locked before the store is resolved: resolving may move old bookkeeping folders.
    auto lock = docs_root_locks(state).lock(docs_store::project_docs_root(state, product));
    auto paths = docs_store::resolve_project_docs_paths(state, product);
    // The lock moves out with the paths, so it is held for as long as the caller keeps the store.
    return {std::move(product), std::move(paths), std::move(lock)};
}

OutlineView edit_outline(const AppState& state, std::int64_t product_id, std::optional<std::int64_t> document_id,
                         std::optional<std::int64_t> required_node_id, const EditStep& step) {
    const auto store = open_outline_store(state, product_id);
    auto document = required_node_id ? load_outline_for_node(store.paths, document_id, *required_node_id)
                                     : load_outline_for_generation(store.paths, document_id);
    // Called for its refusal alone, and before the step, so a refused edit does not use up a node
    // id.
    load_editable_outline(store.paths, document.id);
    if (step(document, store.paths)) {
        bump_document_revision(document);
        save_outline_document(store.paths, document);
    }
    return build_outline_view(store.paths, product_id, document, std::nullopt);
}

}  // namespace qorva::outline
