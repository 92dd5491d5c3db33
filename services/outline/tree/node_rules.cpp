/*
 * Checks and converts single node values without keeping any state, so the functions can be called
 * in any order. The text checks trim first, measure second and return the trimmed copy, so a
 * caller has to store the result rather than its own input. The two counter steps differ at the
 * largest value: one throws, the other stays there.
 */
#include "services/outline/tree/node_rules.hpp"

#include <limits>

#include "core/error.hpp"
#include "core/text.hpp"

namespace qorva::outline {
namespace {

std::optional<std::string> validate_optional_text(const std::optional<std::string>& value, std::size_t limit,
                                                  std::string_view too_long_code) {
    if (!value) return std::nullopt;
    const auto trimmed = trim_white_space(*value);
    if (trimmed.empty()) return std::nullopt;
    // The limit counts Unicode scalars after trimming, not bytes, and is inclusive: a summary of
    // exactly 600 passes.
    if (text::scalar_count(trimmed) > limit) throw bad_request(too_long_code);
    return std::string(trimmed);
}

}  // namespace

bool is_home_node(const OutlineNode* node) { return node != nullptr && node->kind == "home"; }
bool is_home_node(const OutlineNode& node) { return node.kind == "home"; }

std::optional<std::string> requested_node_kind(const std::optional<std::string>& trimmed) {
    if (!trimmed || trimmed->empty() || *trimmed == "section") return std::nullopt;
    return trimmed;
}

std::string level_kind(std::int64_t depth) {
    // Depth 0 and negative depths also give "module".
    if (depth <= 1) return "module";
    if (depth == 2) return "feature";
    return "scenario";
}

std::string validate_node_title(std::string_view title) {
    const auto trimmed = trim_white_space(title);
    if (trimmed.empty()) throw bad_request("outline.titleRequired");
    if (text::scalar_count(trimmed) > kTitleLimit) throw bad_request("outline.titleTooLong");
    return std::string(trimmed);
}

std::optional<std::string> validate_node_summary(const std::optional<std::string>& summary) {
    return validate_optional_text(summary, kSummaryLimit, "outline.summaryTooLong");
}

std::optional<std::string> validate_exploration_goal(const std::optional<std::string>& goal) {
    return validate_optional_text(goal, kGoalLimit, "outline.goalTooLong");
}

std::string normalize_document_kind(std::string_view kind) {
    const auto lowered = text::ascii_lower(trim_white_space(kind));
    if (lowered == "ops" || lowered == "operation" || lowered == "operations") return "operations";
    if (lowered == "developer" || lowered == "development" || lowered == "secondary-development" ||
        lowered == "secondarydevelopment") {
        return "developer";
    }
    // Text that matches no alias, blank text included, ends up here, while " Ops " has already
    // become "operations".
    return "user";
}

std::string document_kind_or_fallback(std::string_view kind, std::string_view fallback) {
    // The fallback replaces blank text, not unknown text: with fallback "developer", "" gives
    // "developer" but "guide" gives "user".
    if (trim_white_space(kind).empty()) return std::string(fallback);
    return normalize_document_kind(kind);
}

std::int64_t checked_next(std::int64_t value) {
    // Tested before adding, because signed overflow is undefined behaviour.
    if (value == std::numeric_limits<std::int64_t>::max()) {
        throw internal_error_from("outline id counter reached the largest 64-bit value");
    }
    return value + 1;
}

std::int64_t saturating_next(std::int64_t value) {
    // At the limit the result equals the input, so callers must cope with a repeated value;
    // sibling sorting settles such ties by id.
    return value == std::numeric_limits<std::int64_t>::max() ? value : value + 1;
}

}  // namespace qorva::outline
