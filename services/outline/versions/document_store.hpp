// Choosing the document a request works on, the read-only rule of stored
// versions, the revision counter and saving a document where it belongs.
#pragma once

#include <cstdint>
#include <optional>

#include "services/outline/tree/node_rules.hpp"
#include "services/outline/versions/versions.hpp"

namespace qorva::outline {

// With an id: the current document when it has the id, else the stored
// version (404 "outline.documentNotFound"). Without: the current document
// (404 "outline.notGenerated"). Throws ApiError.
OutlineDocument load_outline_for_generation(const ProjectDocsPaths& paths, std::optional<std::int64_t> document_id);
// As above, and the document must hold the node (404 "outline.nodeNotFound").
OutlineDocument load_outline_for_node(const ProjectDocsPaths& paths, std::optional<std::int64_t> document_id,
                                      std::int64_t node_id);
// 409 "outline.versionReadOnly" when a current document exists and has
// another id. Throws ApiError.
void load_editable_outline(const ProjectDocsPaths& paths, std::int64_t document_id);
// The first node with the id; 404 "outline.nodeNotFound".
OutlineNode& find_outline_node(OutlineDocument& document, std::int64_t node_id);

// revision + 1 (staying at the largest value) and updatedAt now.
void bump_document_revision(OutlineDocument& document);

// Into the docs root (and recorded as current in state.json) when there is
// no current document or it has this id; else into its version folder.
// Throws ApiError.
void save_outline_document(const ProjectDocsPaths& paths, const OutlineDocument& document);
// Into the version folder of its own id, whatever the current document is:
// "_sidebar.md" before "README.md", so a folder whose write broke off has
// no document comment and is never listed. Throws ApiError.
void store_outline_version(const ProjectDocsPaths& paths, const OutlineDocument& document);

// The newest listed document generated from the run that can be loaded.
std::optional<OutlineDocument> load_latest_run_version(const ProjectDocsPaths& paths, std::int64_t run_id);

}  // namespace qorva::outline
