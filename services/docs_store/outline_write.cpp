/*
 * Writes an outline to disk as README.md, which holds the document's metadata comment and home
 * text, and _sidebar.md, which holds a comment and a link line for each node. The flat node list
 * is grouped by parent, sorted, and walked from the roots down, so position and indentation carry
 * the tree. The format has to stay in step with read_sidebar, which rebuilds parents, order and
 * levels from those lines. A refresh of the home text loads the outline, changes that text and
 * writes both files again.
 */
#include <algorithm>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "services/docs_store/outline.hpp"
#include "services/products/folders/real_folders.hpp"

namespace qorva::docs_store {
namespace fs = std::filesystem;
namespace {

// Brackets would end the link text early and a line break would split the
// entry line, so both are taken out of the title.
std::string entry_title(std::string_view title) {
    std::string out;
    out.reserve(title.size());
    for (const char c : title) {
        if (c == '[' || c == ']') continue;
        out += (c == '\n' || c == '\r') ? ' ' : c;
    }
    return out;
}

// Any failure to read the text gives an empty list. The catch is wider than the ApiError one in
// write_node_lines, so unreadable references cost a node its references but neither its comment
// nor the whole save.
std::vector<std::int64_t> source_refs_list(const std::string& text) {
    try {
        return json_array_as<std::int64_t>(parse_json_strict(text), "sourceRefs");
    } catch (const std::exception&) {
        return {};
    }
}

// The home node sorts ahead of its siblings whatever its order value; the id breaks ties, so equal
// orders still give the same file each time.
bool sibling_before(const OutlineNode* a, const OutlineNode* b) {
    const bool a_home = a->kind == "home";
    const bool b_home = b->kind == "home";
    if (a_home != b_home) return a_home;
    return std::tie(a->order, a->id) < std::tie(b->order, b->id);
}

// The comment must come directly before its entry line, because read_sidebar keeps a comment
// pending for the next entry. Two spaces per level are read back as indent / 2. The home link "/"
// holds no id, so that node's id survives only in the comment, while a chapter's id is also in its
// link.
void write_node_lines(const OutlineNode& node, std::size_t depth, std::string& out) {
    const std::string indent(depth * 2, ' ');
    try {
        const auto comment = format_node_meta_comment(kNodeMetaMarker, node_meta_from_node(node));
        out += indent + comment + "\n";
    } catch (const ApiError&) {
        // The entry line still carries the node.
    }
    const auto link = node.kind == "home" ? std::string("/") : "chapters/" + std::to_string(node.id) + ".md";
    out += indent + "- [" + entry_title(node.title) + "](" + link + ")\n";
}

std::string home_title(const OutlineDocument& document) {
    const auto home = std::find_if(document.nodes.begin(), document.nodes.end(),
                                   [](const OutlineNode& node) { return node.kind == "home"; });
    if (home != document.nodes.end()) return home->title;
    if (!document.nodes.empty()) return document.nodes.front().title;
    return "Qorva Docs";
}

}  // namespace

DocumentMeta document_meta_from_outline(const OutlineDocument& document) {
    return static_cast<const DocumentMeta&>(document);
}

// The reverse of what read_sidebar does with a comment. Title, parent, order and level are not
// copied, since the entry line and its place in the sidebar give them.
NodeMeta node_meta_from_node(const OutlineNode& node) {
    NodeMeta meta;
    meta.id = node.id;
    meta.summary = node.summary;
    meta.exploration_goal = node.exploration_goal;
    meta.kind = node.kind;
    meta.document_kind = node.document_kind;
    meta.manual = node.manual;
    // The same mapping as on reading, so "deleted" never reaches the file.
    meta.change_kind = node.change_kind == "deleted" ? "removed" : node.change_kind;
    meta.removal_reason = node.removal_reason;
    meta.excluded = node.excluded;
    meta.source_refs = source_refs_list(node.source_refs);
    meta.created_at = node.created_at;
    meta.updated_at = node.updated_at;
    return meta;
}

void render_sidebar_entries(const OutlineNode& node, std::size_t depth,
                            const std::unordered_map<std::int64_t, std::vector<const OutlineNode*>>& children,
                            std::unordered_set<std::int64_t>& written, std::string& out) {
    // An explicit stack: a deep chain of parents must not exhaust the call stack.
    std::vector<std::pair<const OutlineNode*, std::size_t>> pending{{&node, depth}};
    while (!pending.empty()) {
        const auto [current, current_depth] = pending.back();
        pending.pop_back();
        // The set is shared by the calls for all roots. It drops a repeated id and also ends a
        // walk whose parent links loop.
        if (!written.insert(current->id).second) continue;
        write_node_lines(*current, current_depth, out);
        if (const auto group = children.find(current->id); group != children.end()) {
            // Pushed in reverse because the stack pops the last one first: for children A, B the
            // push order is B, A, so A and everything below it is written before B.
            for (auto child = group->second.rbegin(); child != group->second.rend(); ++child) {
                pending.emplace_back(*child, current_depth + 1);
            }
        }
    }
}

std::string render_sidebar(const std::vector<OutlineNode>& nodes) {
    std::unordered_set<std::int64_t> ids;
    for (const auto& node : nodes) ids.insert(node.id);
    std::vector<const OutlineNode*> roots;
    std::unordered_map<std::int64_t, std::vector<const OutlineNode*>> children;
    for (const auto& node : nodes) {
        // A node whose parent is not in the list is written at the top level instead of being
        // lost. The groups hold pointers into `nodes`, which must stay unchanged until rendering
        // ends.
        if (node.parent_id && ids.contains(*node.parent_id)) children[*node.parent_id].push_back(&node);
        else roots.push_back(&node);
    }
    std::stable_sort(roots.begin(), roots.end(), sibling_before);
    for (auto& [parent, group] : children) std::stable_sort(group.begin(), group.end(), sibling_before);

    std::string out;
    std::unordered_set<std::int64_t> written;
    for (const auto* root : roots) render_sidebar_entries(*root, 0, children, written, out);
    return out;
}

namespace {

void create_docs_subfolders(const fs::path& folder) {
    open_docs_folder(folder / "chapters", FolderMaking::make_missing);
    open_docs_folder(folder / "assets", FolderMaking::make_missing);
}

std::string readme_text(const OutlineDocument& document) {
    const auto comment = format_document_meta_comment(kDocumentMetaMarker, document_meta_from_outline(document));
    std::string home;
    if (document.home_markdown) home = trim_white_space(*document.home_markdown);
    // Missing or blank home text becomes a heading made from the home node's title, else the first
    // node's, else the fixed name.
    if (home.empty()) home = "# " + home_title(document);
    return comment + "\n\n" + home + "\n";
}

}  // namespace

void initialize_docs_directory(const fs::path& folder, const OutlineDocument& document) {
    create_docs_subfolders(folder);
    write_docs_file(folder / "README.md", readme_text(document));
    write_docs_file(folder / "_sidebar.md", render_sidebar(document.nodes));
}

void initialize_version_directory(const fs::path& folder, const OutlineDocument& document) {
    create_docs_subfolders(folder);
    write_docs_file(folder / "_sidebar.md", render_sidebar(document.nodes));
    // README.md goes last: loading gives no outline without it, so a new version folder does not
    // read as an outline until its sidebar is in place.
    write_docs_file(folder / "README.md", readme_text(document));
}

void refresh_docs_home(const fs::path& folder, std::int64_t node_id, std::string_view markdown) {
    auto document = load_docs_outline(folder);
    if (!document) return;
    const auto home = std::find_if(document->nodes.begin(), document->nodes.end(),
                                   [](const OutlineNode& node) { return node.kind == "home"; });
    // Only the home node's text is repeated in README.md; saving any other chapter changes nothing
    // here.
    if (home == document->nodes.end() || home->id != node_id) return;

    // Image links written relative to "chapters" must work from the docs root.
    const std::string from = "](" + std::to_string(node_id) + ".assets/";
    // For node 7, "](7.assets/a.png)" becomes "](chapters/7.assets/a.png)". Links that already
    // start with "chapters/" do not match and stay as they are.
    const std::string to = "](chapters/" + std::to_string(node_id) + ".assets/";
    const auto trimmed = trim_white_space(markdown);
    std::string text;
    std::size_t pos = 0;
    while (true) {
        const auto found = trimmed.find(from, pos);
        if (found == std::string_view::npos) break;
        text.append(trimmed.substr(pos, found - pos));
        text += to;
        // The search goes on after the match in the source text, so inserted text is never
        // searched again.
        pos = found + from.size();
    }
    text.append(trimmed.substr(pos));
    document->home_markdown = std::move(text);
    initialize_docs_directory(folder, *document);
}

}  // namespace qorva::docs_store
