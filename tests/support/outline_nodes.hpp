// Outline nodes for tests that build a document in memory: document 100,
// ordered by id, with a fixed creation time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/docs_store/outline.hpp"

namespace qorva::testing {

inline docs_store::OutlineNode outline_node(std::int64_t id, std::optional<std::int64_t> parent, std::int64_t level,
                                            std::string title, std::string kind) {
    docs_store::OutlineNode n;
    n.id = id;
    n.document_id = 100;
    n.parent_id = parent;
    n.level = level;
    n.order = id;
    n.title = std::move(title);
    n.kind = std::move(kind);
    n.created_at = n.updated_at = "2026-01-01T00:00:00.000Z";
    return n;
}

// Document 1 of `product_id`: one feature node a title, ids 1, 2, ... in order.
inline docs_store::OutlineDocument flat_outline(std::int64_t product_id, const std::vector<std::string>& titles) {
    docs_store::OutlineDocument outline;
    outline.id = 1;
    outline.product_id = product_id;
    outline.created_at = outline.updated_at = "2026-01-01T00:00:00.000Z";
    for (std::size_t i = 0; i < titles.size(); ++i) {
        auto node = outline_node(static_cast<std::int64_t>(i + 1), std::nullopt, 1, titles[i], "feature");
        node.document_id = outline.id;
        outline.nodes.push_back(std::move(node));
    }
    return outline;
}

}  // namespace qorva::testing
