// The outline nodes kept out of one start: flagged or removed nodes, the
// ids the user sent, and the features the user's notes name after an
// exclusion keyword, each with all its descendants.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "services/exploration/runs/run_state.hpp"
#include "services/exploration/start/scope.hpp"

namespace qorva::exploration {

ExcludedIds collect_excluded_node_ids(const OutlineNodes& nodes, const std::vector<std::int64_t>& explicit_ids,
                                      const std::optional<std::string>& notes);
ExcludedIds find_excluded_nodes_in_notes(const OutlineNodes& nodes, std::string_view notes);
void match_exclusion_phrases(const OutlineNodes& nodes, std::string_view sentence, ExcludedIds& named, ExcludedIds& explicit_ids);
void match_node_titles_in_text(const OutlineNodes& nodes, std::string_view span, ExcludedIds& named, ExcludedIds& explicit_ids);
bool keep_most_specific_mentions(const OutlineNodes& nodes, const ExcludedIds& named, const ExcludedIds& explicit_ids,
                                 std::int64_t id);
ExcludedIds expand_with_descendants(const OutlineNodes& nodes, const std::vector<std::int64_t>& ids);
std::vector<std::int64_t> list_excluded_or_removed_nodes(const OutlineNodes& nodes);

// Full Unicode lower-casing of UTF-8 text.
std::string unicode_lower(std::string_view text);

struct IgnoredTarget {
    std::optional<std::int64_t> node_id;
    std::string title;
    IgnoreScope scope = IgnoreScope::Subtree;
};

struct InterventionAnalysisShell {
    std::vector<std::string> rules;
    std::vector<IgnoredTarget> ignored_targets;
};

// Throws JsonShapeError.
InterventionAnalysisShell read_intervention_analysis(const Json& value);

}  // namespace qorva::exploration
