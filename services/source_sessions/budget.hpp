// The character budget of a session: fresh tool results are charged by the
// characters of their compact JSON text and refused, or for a range cut
// down, when they do not fit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/source_sessions/session.hpp"

namespace qorva::source_sessions {

// Below this many remaining characters no fresh range is read at all.
inline constexpr std::uint64_t kRangeBudgetFloor = 256;

// used_chars + size, held at the largest value instead of wrapping.
void add_used_chars(ContextSession& session, std::uint64_t size);

// The success answer with the result charged, or "budget.exceeded" when it
// does not fit (nothing charged).
SortedJson charge_context_budget(ContextSession& session, std::string_view tool, SortedJson result,
                                 const std::vector<std::string>& call_warnings);

// A fresh range as the read tool hands it out.
struct PreparedRange {
    std::string path;
    std::int64_t start_line = 0;
    std::int64_t end_line = 0;
    std::optional<std::int64_t> next_start_line;
    std::string content;
    bool overlap = false;
    bool truncated = false;
    std::optional<std::uint64_t> tokens;
};

SortedJson range_result_json(const PreparedRange& range);

// Cuts `range` until its result fits the remaining budget and sets `size`;
// answers the "budget.exceeded" failure instead when it cannot fit.
std::optional<SortedJson> fit_range_result(const ContextSession& session, PreparedRange& range, std::uint64_t& size);

}  // namespace qorva::source_sessions
