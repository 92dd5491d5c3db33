// Which outline nodes a direct write writes: the user's chosen nodes and
// scenarios turned into the run's targets, in outline order, leaving out
// nodes that already have content unless the run overwrites.
#pragma once

#include <cstdint>
#include <vector>

#include "services/direct_write/run_record.hpp"
#include "services/docs_store/layout.hpp"
#include "services/docs_store/outline.hpp"

namespace qorva::direct_write {

struct TargetSelection {
    std::vector<std::int64_t> node_ids;      // home, module and feature nodes
    std::vector<std::int64_t> scenario_ids;  // when not empty, only these scenarios
    bool include_descendants = true;
    bool overwrite_existing = false;
};

// A readable chapter with a non-blank body that is not an untouched earlier
// direct write. A missing or unreadable chapter is no content.
bool node_has_content(const docs_store::ProjectDocsPaths& paths, std::int64_t node_id);

// The targets (status "pending", scenarios "pending" and unwritten); may be empty.
std::vector<DirectWriteTarget> compute_direct_write_targets(const docs_store::OutlineDocument& outline,
                                                            const TargetSelection& selection,
                                                            const docs_store::ProjectDocsPaths& paths);

}  // namespace qorva::direct_write
