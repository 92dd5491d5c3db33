#include "services/outline/versions/view.hpp"

#include "core/error.hpp"
#include "services/outline/tree/tree_view.hpp"
#include "core/view_json.hpp"

namespace qorva {

Json to_json(const OutlineDocumentView& v) {
    return Json{{"id", v.id},
                {"status", v.status},
                {"version", v.version},
                {"revision", v.revision},
                {"generatedFromRunId", nullable(v.generated_from_run_id)},
                {"generatedFromRunVersion", nullable(v.generated_from_run_version)},
                {"baseDocumentId", nullable(v.base_document_id)},
                {"origin", v.origin},
                {"originSequence", nullable(v.origin_sequence)},
                {"confirmedAt", nullable(v.confirmed_at)},
                {"confirmedByAccountId", nullable(v.confirmed_by_account_id)},
                {"createdAt", v.created_at},
                {"updatedAt", v.updated_at}};
}

Json to_json(const OutlineNodeView& v) {
    return Json{{"id", v.id},
                {"parentId", nullable(v.parent_id)},
                {"depth", v.depth},
                {"sortOrder", v.sort_order},
                {"title", v.title},
                {"summary", nullable(v.summary)},
                {"kind", nullable(v.kind)},
                {"documentKind", v.document_kind},
                {"manual", v.manual},
                {"explorationGoal", nullable(v.exploration_goal)},
                {"changeKind", nullable(v.change_kind)},
                {"removalReason", nullable(v.removal_reason)},
                {"excluded", v.excluded},
                {"sourceRefs", to_json_array(v.source_refs)},
                {"updatedAt", v.updated_at},
                {"children", to_json_array(v.children)}};
}

Json to_json(const OutlineVersionView& v) {
    return Json{{"id", v.id},
                {"version", v.version},
                {"generatedFromRunId", nullable(v.generated_from_run_id)},
                {"generatedFromRunVersion", nullable(v.generated_from_run_version)},
                {"baseDocumentId", nullable(v.base_document_id)},
                {"origin", v.origin},
                {"originSequence", nullable(v.origin_sequence)},
                {"createdAt", v.created_at},
                {"updatedAt", v.updated_at}};
}

}  // namespace qorva

namespace qorva::outline {
namespace {

qorva::OutlineNodeView node_view(const OutlineTreeNode& tree) {
    const auto& node = tree.node;
    qorva::OutlineNodeView view;
    view.id = node.id;
    view.parent_id = node.parent_id;
    view.depth = node.level;
    view.sort_order = node.order;
    view.title = node.title;
    view.summary = node.summary;
    view.kind = node.kind;
    view.document_kind = node.document_kind;
    view.manual = node.manual;
    view.exploration_goal = node.exploration_goal;
    view.change_kind = node.change_kind;
    view.removal_reason = node.removal_reason;
    view.excluded = node.excluded;
    view.source_refs = tree.source_refs;
    view.updated_at = node.updated_at;
    view.children.reserve(tree.children.size());
    for (const auto& child : tree.children) view.children.push_back(node_view(child));
    return view;
}

qorva::OutlineDocumentView document_view(const DocumentMeta& meta) {
    qorva::OutlineDocumentView view;
    view.id = meta.id;
    view.status = meta.status;
    view.version = meta.version;
    view.revision = meta.revision;
    view.generated_from_run_id = meta.generated_from_run_id;
    view.generated_from_run_version = meta.generated_from_run_version;
    view.base_document_id = meta.base_document_id;
    view.origin = meta.origin;
    view.origin_sequence = meta.origin_sequence;
    view.confirmed_at = meta.confirmed_at;
    view.created_at = meta.created_at;
    view.updated_at = meta.updated_at;
    return view;
}

qorva::OutlineVersionView version_view(const DocumentMeta& meta) {
    qorva::OutlineVersionView view;
    view.id = meta.id;
    view.version = meta.version;
    view.generated_from_run_id = meta.generated_from_run_id;
    view.generated_from_run_version = meta.generated_from_run_version;
    view.base_document_id = meta.base_document_id;
    view.origin = meta.origin;
    view.origin_sequence = meta.origin_sequence;
    view.created_at = meta.created_at;
    view.updated_at = meta.updated_at;
    return view;
}

}  // namespace

Json to_json(const OutlineView& view) {
    Json out = Json::object();
    out["document"] = view.document ? qorva::to_json(*view.document) : Json(nullptr);
    Json nodes = Json::array();
    for (const auto& node : view.nodes) nodes.push_back(qorva::to_json(node));
    out["nodes"] = std::move(nodes);
    Json versions = Json::array();
    for (const auto& version : view.versions) versions.push_back(qorva::to_json(version));
    out["versions"] = std::move(versions);
    return out;
}

Json to_json(const OutlineMergePreview& preview) {
    const auto nodes = [](const std::vector<OutlineMergePreview::Node>& list) {
        Json out = Json::array();
        for (const auto& node : list) {
            out.push_back(Json{{"id", node.id ? Json(*node.id) : Json(nullptr)},
                               {"title", node.title},
                               {"kind", node.kind},
                               {"hasChapter", node.has_chapter}});
        }
        return out;
    };
    Json out = Json::object();
    out["status"] = preview.status ? Json(*preview.status) : Json(nullptr);
    out["added"] = nodes(preview.added);
    out["removed"] = nodes(preview.removed);
    out["deleted"] = nodes(preview.deleted);
    return out;
}

OutlineView build_outline_view(const ProjectDocsPaths& paths, std::int64_t product_id,
                               const std::optional<OutlineDocument>& document, std::optional<std::int64_t> run_id) {
    OutlineView view;
    if (document) {
        view.document = document_view(*document);
        for (const auto& root : build_outline_tree(document->nodes)) view.nodes.push_back(node_view(root));
        if (document->generated_from_run_id) run_id = document->generated_from_run_id;
    }
    for (const auto& listed : list_outline_documents(paths)) {
        if (listed.meta.product_id != product_id) continue;
        if (run_id && listed.meta.generated_from_run_id != run_id) continue;
        view.versions.push_back(version_view(listed.meta));
    }
    return view;
}

}  // namespace qorva::outline
