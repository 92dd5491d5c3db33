// The scope of a document chat: which outline nodes it may see and change,
// its label in the prompt, the OUTLINE text with chapter excerpts, and the
// screenshots those chapters reference.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qorva::docs_store {
struct ProjectDocsPaths;
struct OutlineDocument;
struct OutlineNode;
}  // namespace qorva::docs_store

namespace qorva::authoring {

enum class DocumentChatScope { Document, Home, Module, Feature, Scenario };

// Absent: the document. Exact texts only; 400 "authoring.invalidScope".
DocumentChatScope parse_document_chat_scope(const std::optional<std::string>& text);
std::string_view scope_text(DocumentChatScope scope);

struct ResolvedChatScope {
    std::set<std::int64_t> nodes;
    std::string label;
};

// 404 "outline.notFound"; 409 "proposal.stale" when the document is not the current one.
docs_store::OutlineDocument load_document_chat_outline(const docs_store::ProjectDocsPaths& paths,
                                                       std::int64_t document_id);

// 400 "authoring.invalidScope", 404 "outline.nodeNotFound", 400 "proposal.targetUnavailable".
ResolvedChatScope resolve_document_chat_scope(const docs_store::OutlineDocument& outline, DocumentChatScope scope,
                                              std::optional<std::int64_t> scope_node_id);

// The listed nodes: not of kind "root", by depth, sortOrder and id.
std::vector<const docs_store::OutlineNode*> sort_scope_nodes(const docs_store::OutlineDocument& outline,
                                                             const std::set<std::int64_t>& nodes);

// One line per node, chapter excerpts within 45,000 characters. Throws the
// ApiError of reading a chapter file.
std::string render_scope_outline_text(const docs_store::ProjectDocsPaths& paths,
                                      const docs_store::OutlineDocument& outline, const std::set<std::int64_t>& nodes);

// (source, description) of every image the chapters in scope reference, first mention only.
std::vector<std::pair<std::string, std::string>> collect_scope_chapter_images(
    const docs_store::ProjectDocsPaths& paths, const docs_store::OutlineDocument& outline,
    const std::set<std::int64_t>& nodes);

}  // namespace qorva::authoring
