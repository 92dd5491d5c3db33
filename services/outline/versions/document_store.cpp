/*
 * Picks the outline document a request works on and writes it back to the docs root or to a
 * version folder. The document meta in the docs root decides both the read-only check and the save
 * target. Documents are handed out by value, so an edit or a revision bump stays in memory until
 * one of the save functions is called.
 */
#include "services/outline/versions/document_store.hpp"

#include <limits>

#include "core/clock.hpp"
#include "core/error.hpp"

namespace qorva::outline {

OutlineDocument load_outline_for_generation(const ProjectDocsPaths& paths, std::optional<std::int64_t> document_id) {
    if (document_id) {
        auto document = docs_store::load_document_by_id(paths, *document_id);
        if (!document) throw not_found("outline.documentNotFound");
        return std::move(*document);
    }
    auto current = docs_store::load_docs_outline(paths.root);
    if (!current) throw not_found("outline.notGenerated");
    return std::move(*current);
}

OutlineDocument load_outline_for_node(const ProjectDocsPaths& paths, std::optional<std::int64_t> document_id,
                                      std::int64_t node_id) {
    auto document = load_outline_for_generation(paths, document_id);
    // Called only for its throw; the returned reference is dropped.
    find_outline_node(document, node_id);
    return document;
}

void load_editable_outline(const ProjectDocsPaths& paths, std::int64_t document_id) {
    const auto current = read_document_meta(paths.root);
    if (current && current->id != document_id) throw conflict("outline.versionReadOnly");
}

// The reference points into document.nodes, so adding or removing nodes invalidates it.
OutlineNode& find_outline_node(OutlineDocument& document, std::int64_t node_id) {
    for (auto& node : document.nodes) {
        if (node.id == node_id) return node;
    }
    throw not_found("outline.nodeNotFound");
}

void bump_document_revision(OutlineDocument& document) {
    document.revision = saturating_next(document.revision);
    document.updated_at = utc_now_text();
}

void save_outline_document(const ProjectDocsPaths& paths, const OutlineDocument& document) {
    const auto current = read_document_meta(paths.root);
    if (current && current->id != document.id) {
        store_outline_version(paths, document);
        return;
    }
    // The files are written before state.json names the id, so an exception here leaves the
    // recorded current id as it was.
    docs_store::initialize_docs_directory(paths.root, document);
    auto state = docs_store::load_store_state(paths);
    state.current_document_id = document.id;
    docs_store::save_store_state(paths, state);
}

void store_outline_version(const ProjectDocsPaths& paths, const OutlineDocument& document) {
    docs_store::initialize_version_directory(docs_store::outline_versions_dir(paths, document.id), document);
}

std::optional<OutlineDocument> load_latest_run_version(const ProjectDocsPaths& paths, std::int64_t run_id) {
    const auto listed = list_outline_documents(paths);
    // Walked from the back, where the newest is expected; an entry that does not load gives way to
    // the next older one of the same run.
    for (auto it = listed.rbegin(); it != listed.rend(); ++it) {
        if (it->meta.generated_from_run_id != run_id) continue;
        if (auto document = docs_store::load_document_by_id(paths, it->meta.id)) return document;
    }
    return std::nullopt;
}

}  // namespace qorva::outline
