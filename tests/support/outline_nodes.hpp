// Outline nodes for tests that build a document in memory: document 100,
// ordered by id, with a fixed creation time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

}  // namespace qorva::testing
