// Applying a stored proposal: every selected operation is checked against
// the documentation as it is now, then chapter replacements become pending
// drafts and title and summary changes are made at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::authoring {

struct ApplyProposalInput {
    std::optional<std::vector<std::uint64_t>> operations;  // positions; none: all
};
// Throws JsonShapeError.
ApplyProposalInput read_apply_proposal_input(const RecordReader& reader);

struct ApplyProposalResult {
    std::string proposal_id;
    std::uint64_t applied = 0;
    std::vector<std::int64_t> chapter_updates;
    std::vector<std::int64_t> outline_updates;
    std::uint64_t drafts_created = 0;
};
Json to_json(const ApplyProposalResult& result);

// Throws ApiError ("proposal.notFound", "proposal.invalidSelection",
// "proposal.stale", "proposal.invalid", "chapter.busy", "chapter.draftPending", …).
ApplyProposalResult apply_proposal(const AppState& state, const std::string& proposal_id,
                                   const ApplyProposalInput& input);

}  // namespace qorva::authoring
