/*
 * Turns a chat scope into the set of outline node ids it covers, then into prompt material. A
 * request's text is parsed to a scope, the current outline is loaded, and resolving the scope
 * against it yields the ids and a label. The outline text and the image list both walk those ids
 * in the order given by sort_scope_nodes, reading one chapter file per node. Nothing is cached
 * between calls, so all steps should be given the same outline object.
 */
#include "services/authoring/document_scope.hpp"

#include <algorithm>

#include "core/error.hpp"
#include "services/docs_store/chapters.hpp"
#include "services/docs_store/outline.hpp"
#include "services/requirements/chat_images.hpp"
#include "core/text.hpp"

namespace qorva::authoring {
namespace {

// Counted over all excerpts of one rendering, in scalars rather than bytes, and including the
// truncation marker.
constexpr std::size_t kExcerptBudget = 45'000;
constexpr std::size_t kExcerptChars = 3'000;
constexpr std::string_view kTruncated = "\n...(truncated)";

using Node = docs_store::OutlineNode;

// Decides membership when a scope is resolved; status_text tests the same two conditions, so
// change them together.
bool unavailable(const Node& node) { return node.change_kind == "removed" || node.excluded; }

// Removal is tested first, so a node both removed and excluded reads "removed".
std::string status_text(const Node& node) {
    if (node.change_kind == "removed") return "removed";
    if (node.excluded) return "excluded";
    return "available";
}

}  // namespace

// Inverse of scope_text; a new scope needs its word in both. An empty string is not treated as
// absent and throws.
DocumentChatScope parse_document_chat_scope(const std::optional<std::string>& text) {
    if (!text || *text == "document") return DocumentChatScope::Document;
    if (*text == "home") return DocumentChatScope::Home;
    if (*text == "module") return DocumentChatScope::Module;
    if (*text == "feature") return DocumentChatScope::Feature;
    if (*text == "scenario") return DocumentChatScope::Scenario;
    throw bad_request("authoring.invalidScope");
}

std::string_view scope_text(DocumentChatScope scope) {
    switch (scope) {
        case DocumentChatScope::Document: return "document";
        case DocumentChatScope::Home: return "home";
        case DocumentChatScope::Module: return "module";
        case DocumentChatScope::Feature: return "feature";
        case DocumentChatScope::Scenario: return "scenario";
    }
    // Reached only by a value outside the enumerators. With no default case, compilers can warn
    // when a new enumerator is left out of the switch.
    return "document";
}

docs_store::OutlineDocument load_document_chat_outline(const docs_store::ProjectDocsPaths& paths,
                                                       std::int64_t document_id) {
    auto outline = docs_store::load_docs_outline(paths.root);
    if (!outline) throw not_found("outline.notFound");
    // The store holds a single outline per root, so another id means the caller works on a
    // document that is no longer the current one.
    if (outline->id != document_id) throw conflict("proposal.stale");
    return std::move(*outline);
}

// The whole-document scope ignores scope_node_id; the other scopes require it and start from that
// node.
ResolvedChatScope resolve_document_chat_scope(const docs_store::OutlineDocument& outline, DocumentChatScope scope,
                                              std::optional<std::int64_t> scope_node_id) {
    ResolvedChatScope resolved;
    if (scope == DocumentChatScope::Document) {
        // Each node is judged on its own here: an available node below an excluded one is still in
        // scope, unlike in the descent used for the other scopes.
        for (const auto& node : outline.nodes) {
            if (node.kind != "root" && !unavailable(node)) resolved.nodes.insert(node.id);
        }
        resolved.label = "全局（整篇文档的所有目录节点）";
        return resolved;
    }
    if (!scope_node_id) throw bad_request("authoring.invalidScope");
    const auto found = std::find_if(outline.nodes.begin(), outline.nodes.end(),
                                    [&](const Node& node) { return node.id == *scope_node_id; });
    if (found == outline.nodes.end()) throw not_found("outline.nodeNotFound");
    if (found->kind == "root" || unavailable(*found)) throw bad_request("proposal.targetUnavailable");
    // Home is recognised by kind, the other three by level alone, so asking for a feature with the
    // id of a level 1 node is refused.
    const bool fits = (scope == DocumentChatScope::Home && found->kind == "home") ||
                      (scope == DocumentChatScope::Module && found->level == 1) ||
                      (scope == DocumentChatScope::Feature && found->level == 2) ||
                      (scope == DocumentChatScope::Scenario && found->level == 3);
    if (!fits) throw bad_request("authoring.invalidScope");
    resolved.nodes.insert(found->id);
    // Repeats until a pass adds nothing, because a child may be listed before its parent. Starting
    // from {1} with the list 3 (parent 2), 2 (parent 1): the first pass adds 2, the second adds 3,
    // the third ends the loop. An unavailable node is not added, so its descendants are not
    // reached through it. Each further pass needs a new id, so even a parent cycle terminates.
    for (bool added = true; added;) {
        added = false;
        for (const auto& node : outline.nodes) {
            if (node.parent_id && resolved.nodes.contains(*node.parent_id) && !unavailable(node) &&
                resolved.nodes.insert(node.id).second) {
                added = true;
            }
        }
    }
    const char* word = "首页";
    const char* ending = "";
    if (scope == DocumentChatScope::Module) word = "当前模块", ending = "及其全部下级节点";
    if (scope == DocumentChatScope::Feature) word = "当前功能", ending = "及其全部下级节点";
    if (scope == DocumentChatScope::Scenario) word = "当前场景";
    resolved.label = std::string(word) + "“" + found->title + "”" + ending;
    return resolved;
}

// The pointers refer into outline.nodes, so the outline must outlive the result and its node list
// must not change meanwhile. Ids unknown to the outline are dropped silently.
std::vector<const Node*> sort_scope_nodes(const docs_store::OutlineDocument& outline,
                                          const std::set<std::int64_t>& nodes) {
    std::vector<const Node*> listed;
    for (const auto& node : outline.nodes) {
        if (node.kind != "root" && nodes.contains(node.id)) listed.push_back(&node);
    }
    std::stable_sort(listed.begin(), listed.end(), [](const Node* a, const Node* b) {
        if (a->level != b->level) return a->level < b->level;
        if (a->order != b->order) return a->order < b->order;
        // The id settles equal level and order, which keeps the prompt text the same from one call
        // to the next.
        return a->id < b->id;
    });
    return listed;
}

std::string render_scope_outline_text(const docs_store::ProjectDocsPaths& paths,
                                      const docs_store::OutlineDocument& outline,
                                      const std::set<std::int64_t>& nodes) {
    std::string out;
    std::size_t budget = kExcerptBudget;
    for (const Node* node : sort_scope_nodes(outline, nodes)) {
        out += "- id=" + std::to_string(node->id) + " | level=" + std::to_string(node->level) + " | kind=" +
               node->kind + " | status=" + status_text(*node) + " | title=" + node->title +
               " | summary=" + node->summary.value_or("") + "\n";
        // With the budget spent, the remaining nodes still get their summary line, but their
        // chapters are no longer read.
        if (budget == 0) continue;
        const auto chapter = docs_store::read_chapter_file(paths, node->id);
        if (!chapter || !chapter->markdown) continue;
        const std::string_view body = trim_white_space(*chapter->markdown);
        if (body.empty()) continue;
        // With every chapter over 3,000 scalars, each excerpt costs 3,015 with its 15-scalar
        // marker. Fourteen use 42,210, the fifteenth is cut at the remaining 2,790, and the budget
        // then drops to 0.
        std::string excerpt(text::scalar_prefix(body, std::min(budget, kExcerptChars)));
        if (excerpt.size() < body.size()) excerpt += kTruncated;
        out += "  chapter:\n";
        std::string_view rest = excerpt;
        while (!rest.empty()) {
            const std::size_t feed = rest.find('\n');
            std::string_view line = rest.substr(0, feed);
            if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
            // Indenting every line keeps chapter text that starts with "- id=" from looking like a
            // node line.
            out += "  " + std::string(line) + "\n";
            if (feed == std::string_view::npos) break;
            rest.remove_prefix(feed + 1);
        }
        const std::size_t cost = text::scalar_count(excerpt);
        // The marker can push the cost past what is left; the comparison keeps the unsigned
        // subtraction from wrapping.
        budget = cost >= budget ? 0 : budget - cost;
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> collect_scope_chapter_images(
    const docs_store::ProjectDocsPaths& paths, const docs_store::OutlineDocument& outline,
    const std::set<std::int64_t>& nodes) {
    std::vector<std::pair<std::string, std::string>> candidates;
    std::set<std::string> taken;
    for (const Node* node : sort_scope_nodes(outline, nodes)) {
        const auto chapter = docs_store::read_chapter_file(paths, node->id);
        if (!chapter || !chapter->markdown) continue;
        for (auto& source : collect_chat_image_attachments(*chapter->markdown)) {
            // The set spans all chapters, so an image used in two is described by the title of the
            // first in scope order. insert copies the source, which leaves it free to be moved
            // below.
            if (!taken.insert(source).second) continue;
            candidates.emplace_back(std::move(source), "章节“" + node->title + "”正文引用的截图");
        }
    }
    return candidates;
}

}  // namespace qorva::authoring
