// The coding agent's reading of the user's notes for a batch: persistent
// rules for every later feature session and outline targets to leave alone.
// The analysis only reads; what a failure means is the caller's decision.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "services/exploration/start/exclusion.hpp"
#include "services/exploration/start/scope.hpp"
#include "services/exploration/start/start.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

struct BatchPromptItem {
    std::string title;
    std::string status;
    std::uint64_t position = 0;
    std::int64_t node_id = 0;
    bool current = false;
};

struct BatchNotesAnalysisInput {
    std::string current_node_title;
    std::string tree_text;
    std::vector<BatchPromptItem> items;
    std::string notes;
    std::int64_t current_node_id = 0;
};

// At most two agent runs of at most 180 s each. Throws 404
// "product.notFound", "model.notConfigured", 502 "model.billingRequired",
// "exploration.codexFailed" or "exploration.codexInvalidOutput".
InterventionAnalysisShell analyze_batch_notes_with_codex(const AppState& state, std::int64_t product_id,
                                                         std::int64_t current_node_id,
                                                         const std::string& current_node_title,
                                                         const std::vector<BatchPromptItem>& items,
                                                         const std::string& tree_text, const std::string& notes);

std::string_view batch_notes_analysis_schema();
std::string render_batch_notes_analysis_prompt(const BatchNotesAnalysisInput& input);
// One line per item: "* 1. · 12 `title` (running)".
std::vector<std::string> render_batch_items_list(const std::vector<BatchPromptItem>& items);
// Trimmed, cut and de-duplicated; 502 "exploration.codexInvalidOutput" for a wrong shape.
InterventionAnalysisShell parse_batch_notes_analysis(const Json& value);

// Node ids (subtrees expanded); 400 "exploration.ignoredTargetInvalid",
// "exploration.ignoredTargetNotFound" or "exploration.ignoredTargetAmbiguous".
std::set<std::int64_t> resolve_ignored_targets(const OutlineNodes& nodes, const std::vector<IgnoredTarget>& targets);
// White space folded, lower-cased, one ending 功能, 模块 or 页面 removed.
std::string normalize_target_title(std::string_view title);
// The request with the rules not yet in its notes appended as a block.
StartExplorationInput render_batch_rules_block(const StartExplorationInput& start, const std::vector<std::string>& rules);

}  // namespace qorva::exploration
