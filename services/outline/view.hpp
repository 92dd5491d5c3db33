// OutlineView, the answer of every outline route: the chosen document, its
// node tree and the product's documents it can be compared with.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "realtime/payloads.hpp"
#include "services/outline/node_rules.hpp"
#include "services/outline/versions.hpp"

namespace qorva::outline {

struct OutlineView {
    std::optional<qorva::OutlineDocumentView> document;  // null when there is none
    std::vector<qorva::OutlineNodeView> nodes;
    std::vector<qorva::OutlineVersionView> versions;
};

// {"document","nodes","versions"}, every member always written.
Json to_json(const OutlineView& view);

// The form the realtime outline replies carry; a view without a document
// is the internal error there (a finished job always has one).
qorva::OutlineView to_realtime_view(const OutlineView& view);

// "versions" lists the product's documents, narrowed to one run: the
// document's own run when it has one, else `run_id`. Never fails.
OutlineView build_outline_view(const ProjectDocsPaths& paths, std::int64_t product_id,
                               const std::optional<OutlineDocument>& document, std::optional<std::int64_t> run_id);

}  // namespace qorva::outline
