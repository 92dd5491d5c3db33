#include "services/chapters/batch/batch_view.hpp"

#include "core/view_json.hpp"

namespace qorva {

Json to_json(const ChapterBatchView& v) {
    return Json{{"id", v.id},
                {"productId", v.product_id},
                {"documentId", v.document_id},
                {"rootNodeId", v.root_node_id},
                {"replaceExisting", v.replace_existing},
                {"includeDescendants", v.include_descendants},
                {"instruction", nullable(v.instruction)},
                {"status", v.status},
                {"targets", to_json_array(v.targets)},
                {"currentIndex", v.current_index},
                {"currentNodeId", nullable(v.current_node_id)},
                {"succeeded", v.succeeded},
                {"failed", v.failed},
                {"skipped", v.skipped},
                {"cancelRequested", v.cancel_requested},
                {"error", nullable(v.error)},
                {"createdAt", v.created_at},
                {"updatedAt", v.updated_at}};
}

bool is_final_batch_status(std::string_view status) {
    return status == "succeeded" || status == "cancelled" || status == "failed";
}

}  // namespace qorva
