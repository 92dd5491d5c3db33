// Merging a proposed outline into the product's outline so that node ids,
// chapters and the user's own nodes survive regeneration. Works in memory:
// the caller holds the docs-root lock, sets status and revision and saves
// the result once.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "services/outline/versions/compare.hpp"

namespace qorva::outline {

struct ReconcileInput {
    ProjectDocsPaths paths;
    std::int64_t product_id = 0;
    // The product's current document as loaded under the lock; none starts a
    // new document (its id is recorded in state.json at once).
    std::optional<OutlineDocument> current;
    std::vector<OutlineProposalNode> proposal;
    // A scoped adjustment may take over hand-made nodes by their id.
    bool allow_manual_claims = false;
    // A preview writes nothing: the ids new nodes get are not recorded as
    // taken. Needs `current`.
    bool preview = false;
};

// Proposal nodes take over existing nodes (by id, else by match key) or get
// new ids; left-out nodes are deleted when nothing protects them, else
// marked "removed" ("unchanged" for hand-made nodes and the home node);
// then the tree is renumbered. Status, revision and confirmedAt stay as
// they were. Throws ApiError.
OutlineDocument reconcile_generated_outline(ReconcileInput input);

}  // namespace qorva::outline
