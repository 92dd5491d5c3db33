// The frame every outline operation runs in: the live product, its docs
// root and that root's lock, held until the operation has answered.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "db/product.hpp"
#include "services/outline/versions/view.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::outline {

struct OutlineStore {
    db::ProductRow product;
    ProjectDocsPaths paths;
    std::unique_lock<std::mutex> lock;
};

// 404 "product.notFound" for a missing or deleted product; waits for the
// docs root's lock. Throws ApiError.
OutlineStore open_outline_store(const AppState& state, std::int64_t product_id);

// The common sequence of an edit: choose the document (and require the
// node when one is given), refuse a stored version while a current document
// exists, run `step`, and when it reports a change raise the revision and
// save; answers the view of the document.
using EditStep = std::function<bool(OutlineDocument& document, const ProjectDocsPaths& paths)>;
OutlineView edit_outline(const AppState& state, std::int64_t product_id, std::optional<std::int64_t> document_id,
                         std::optional<std::int64_t> required_node_id, const EditStep& step);

}  // namespace qorva::outline
