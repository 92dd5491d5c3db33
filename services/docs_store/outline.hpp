// The outline document of a docs folder: "README.md" holds the document's
// comment and the home text, "_sidebar.md" the tree as an indented list in
// which every entry follows its node's comment line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "services/docs_store/layout.hpp"
#include "services/docs_store/meta_comment.hpp"

namespace qorva::docs_store {

struct OutlineNode {
    std::int64_t id = 0;
    std::int64_t document_id = 0;
    std::optional<std::int64_t> parent_id;
    std::int64_t level = 1;
    std::int64_t order = 0;
    std::string title;
    std::optional<std::string> summary;
    std::optional<std::string> exploration_goal;
    std::string kind = "section";
    std::string document_kind = "user";
    bool manual = false;
    std::string change_kind = "unchanged";
    std::optional<std::string> removal_reason;
    bool excluded = false;
    // JSON array of integers, compact.
    std::string source_refs = "[]";
    std::string created_at;
    std::string updated_at;

    friend bool operator==(const OutlineNode&, const OutlineNode&) = default;
};

// The members of DocumentMeta, the nodes ordered by level, order and id, and
// the home text (none when blank).
struct OutlineDocument : DocumentMeta {
    std::vector<OutlineNode> nodes;
    std::optional<std::string> home_markdown;

    friend bool operator==(const OutlineDocument&, const OutlineDocument&) = default;
};

// Reads a docs folder; none when README.md is missing, unreadable or has no
// readable document comment. Never writes anything. Both files are read
// through the folder as the walk from the project folder finds it: throws
// 400 "product.docsPathLinked" (field "rootPath") when a link is on the way
// or in a file's place, never reading through it.
std::optional<OutlineDocument> load_docs_outline(const std::filesystem::path& folder);
// The same, shared and read-only: a large outline is not copied. Null where
// load_docs_outline gives none.
std::shared_ptr<const OutlineDocument> load_docs_outline_shared(const std::filesystem::path& folder);

// The node ids the entries of a folder's "_sidebar.md" name, as
// load_docs_outline reads them, without reading every node comment (only
// the home entry's, which carries its id): a cheap scan for id allocation.
// Empty when the file is missing or unreadable; a link throws as above.
std::vector<std::int64_t> read_sidebar_node_ids(const std::filesystem::path& folder);

// The docs root's document when it has this id, else the saved copy under
// ".cache/history/versions/<id>", else none.
std::optional<OutlineDocument> load_document_by_id(const ProjectDocsPaths& paths, std::int64_t document_id);

// True when the node has this parent (two absent parents are equal), is not
// the home node and is not in `excluded_ids`.
bool is_movable_sibling(const std::optional<std::int64_t>& parent_id,
                        const std::unordered_set<std::int64_t>& excluded_ids, const OutlineNode& node);

DocumentMeta document_meta_from_outline(const OutlineDocument& document);
NodeMeta node_meta_from_node(const OutlineNode& node);

// Creates "chapters" and "assets" in the folder, then replaces README.md and
// _sidebar.md (in that order). Throws ApiError.
void initialize_docs_directory(const std::filesystem::path& folder, const OutlineDocument& document);
// The same files for a stored version, _sidebar.md first: a version whose
// write broke off then has no README.md and is never listed as a document.
void initialize_version_directory(const std::filesystem::path& folder, const OutlineDocument& document);

// The whole "_sidebar.md" text: roots (no parent, or a parent not in the
// list) first, each followed by its children one level deeper; siblings home
// first, then by order and id. Nodes not reachable from a root are left out.
std::string render_sidebar(const std::vector<OutlineNode>& nodes);

// Writes one node and, one level deeper, its children into `out`.
void render_sidebar_entries(const OutlineNode& node, std::size_t depth,
                            const std::unordered_map<std::int64_t, std::vector<const OutlineNode*>>& children,
                            std::unordered_set<std::int64_t>& written, std::string& out);

// When `node_id` is the folder's home node, makes `markdown` (trimmed, image
// links "](<id>.assets/" rebased onto "chapters/") the home text and rewrites
// the folder. Does nothing otherwise. Throws ApiError.
void refresh_docs_home(const std::filesystem::path& folder, std::int64_t node_id, std::string_view markdown);

}  // namespace qorva::docs_store
