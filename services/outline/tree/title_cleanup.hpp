// Cleaning a proposed outline before it is merged: titles and summaries
// squeezed and cut, nodes named after the page frame or a bare UI action
// dropped, empty containers dropped, at most 24 children kept per node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/outline/tree/extracted.hpp"
#include "services/outline/tree/proposal.hpp"
#include "core/text.hpp"

namespace qorva::outline {

inline constexpr std::size_t kMaxKeptChildren = 24;

// True when the normalised title names the page frame (home page, page
// layout, global navigation, breadcrumb, navigation bar).
bool normalize_ui_term(std::string_view title);
// True for the page frame and for a UI structure or bare UI action
// (switching tabs, paging, clicking, opening a dialog).
bool is_ui_structure_title(std::string_view title);

// None: drop the node with everything under it.
std::optional<ExtractedModule> clean_extracted_module(ExtractedModule module);
std::optional<ExtractedFeature> clean_extracted_feature(ExtractedFeature feature);
std::optional<ExtractedScenario> clean_extracted_scenario(ExtractedScenario scenario);

// An adjustment answer node at outline level `depth` (1 module, 2 feature,
// 3 scenario) as a proposal; the root keeps a UI title when asked to.
std::optional<OutlineProposalNode> clean_extracted_node_title(AdjustedNode node, std::int64_t depth,
                                                              std::string_view default_document_kind,
                                                              bool keep_ui_titles);
std::vector<OutlineProposalNode> clean_adjusted_children(std::vector<AdjustedNode> children,
                                                         std::int64_t parent_depth,
                                                         std::string_view parent_document_kind);

}  // namespace qorva::outline
