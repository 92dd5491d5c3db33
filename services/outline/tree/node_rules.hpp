// The small rules every outline edit shares: which node is the home node,
// which kind belongs to which level, the limits of node texts and the three
// reader kinds a node's document kind is read as.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "services/docs_store/outline.hpp"

namespace qorva::outline {

using docs_store::OutlineDocument;
using docs_store::OutlineNode;

inline constexpr std::size_t kTitleLimit = 120;
inline constexpr std::size_t kSummaryLimit = 600;
inline constexpr std::size_t kGoalLimit = 2000;
// Modules, features and scenarios: three levels below the home node.
inline constexpr std::int64_t kMaxNodeDepth = 3;

// True only for a node whose kind is exactly "home".
bool is_home_node(const OutlineNode* node);
bool is_home_node(const OutlineNode& node);

// The kind a caller asks for (already trimmed): none when absent, empty or
// exactly "section", else the text itself.
std::optional<std::string> requested_node_kind(const std::optional<std::string>& trimmed);

// "module", "feature", "scenario" for depth 1, 2, 3; "scenario" below.
std::string level_kind(std::int64_t depth);

// Trimmed title; 400 "outline.titleRequired" when blank, 400
// "outline.titleTooLong" above 120 characters. Throws ApiError.
std::string validate_node_title(std::string_view title);
// Trimmed text or none when absent or blank; 400 "outline.summaryTooLong"
// above 600 characters, 400 "outline.goalTooLong" above 2000. Throw ApiError.
std::optional<std::string> validate_node_summary(const std::optional<std::string>& summary);
std::optional<std::string> validate_exploration_goal(const std::optional<std::string>& goal);

// "operations", "developer" or "user" after trimming and ASCII lower-casing.
std::string normalize_document_kind(std::string_view kind);
// The normalised kind, or `fallback` unchanged when the text is blank.
std::string document_kind_or_fallback(std::string_view kind, std::string_view fallback);

// Adds one, or throws the internal error when the value is already the
// largest 64-bit integer: an id counter must never wrap onto a used id.
std::int64_t checked_next(std::int64_t value);
// Adds one, staying at the largest 64-bit integer.
std::int64_t saturating_next(std::int64_t value);

}  // namespace qorva::outline
