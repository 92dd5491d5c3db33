/*
 * Measures tool results by the characters of their JSON and keeps a session's running total from
 * going over its limit. Ordinary results go through one call that measures, refuses or charges. A
 * range is first cut to fit and handed back with its size, because fitting takes the session as
 * const and leaves the charge to the caller.
 */
#include "services/source_sessions/budget.hpp"

#include <limits>

#include "services/source_sessions/local_spec_reader.hpp"
#include "services/source_sessions/tool_answers.hpp"
#include "core/text.hpp"

namespace qorva::source_sessions {
namespace {

constexpr std::string_view kBudgetSpent = "SDD 上下文预算已用完";
constexpr std::string_view kRangeDoesNotFit = "剩余预算不足以返回该片段，请缩小范围";
constexpr std::string_view kReadRangeTool = "read_range";

SortedJson optional_json(const auto& value) { return value ? SortedJson(*value) : SortedJson(nullptr); }

}  // namespace

void add_used_chars(ContextSession& session, std::uint64_t size) {
    // Comparing against the room left keeps the sum from wrapping: with 5 below the maximum and a
    // size of 10, the total stops at the maximum.
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    session.used_chars = size > kMax - session.used_chars ? kMax : session.used_chars + size;
}

SortedJson charge_context_budget(ContextSession& session, std::string_view tool, SortedJson result,
                                 const std::vector<std::string>& call_warnings) {
    // Measured before the result is moved into the answer. A result exactly as large as what
    // remains is still accepted.
    const auto size = json_char_count(result);
    const auto remaining = remaining_chars(session);
    if (remaining < size) {
        return build_context_tool_failure(session, tool, "budget.exceeded", std::string(kBudgetSpent),
                                          SortedJson{{"remainingChars", remaining}, {"resultChars", size}});
    }
    add_used_chars(session, size);
    return build_context_tool_answer(session, tool, std::move(result), call_warnings);
}

SortedJson range_result_json(const PreparedRange& range) {
    SortedJson result = SortedJson::object();
    result["path"] = range.path;
    result["startLine"] = range.start_line;
    result["endLine"] = range.end_line;
    result["nextStartLine"] = optional_json(range.next_start_line);
    result["content"] = range.content;
    result["duplicate"] = false;
    result["overlap"] = range.overlap;
    result["truncated"] = range.truncated;
    result["tokens"] = optional_json(range.tokens);
    return result;
}

std::optional<SortedJson> fit_range_result(const ContextSession& session, PreparedRange& range, std::uint64_t& size) {
    const auto remaining = remaining_chars(session);
    if (remaining < kRangeBudgetFloor) {
        return build_context_tool_failure(session, kReadRangeTool, "budget.exceeded", std::string(kBudgetSpent),
                                          SortedJson{{"maxChars", session.max_chars}, {"remainingChars", remaining}});
    }
    size = json_char_count(range_result_json(range));
    if (size <= remaining) return std::nullopt;

    const std::uint64_t content_chars = text::scalar_count(range.content);
    // Whatever is not content: keys, numbers and the extra characters that JSON escapes add, plus
    // 64 spare. With 1000 remaining, a size of 5000 and 4800 content characters, the overhead is
    // 264 and 736 characters of content are allowed.
    const std::uint64_t overhead = (size > content_chars ? size - content_chars : 0) + 64;
    const std::uint64_t allowed = remaining > overhead ? remaining - overhead : 0;
    if (allowed < 64) {
        return build_context_tool_failure(session, kReadRangeTool, "budget.exceeded", std::string(kRangeDoesNotFit),
                                          SortedJson{{"remainingChars", remaining}, {"resultChars", size}});
    }
    range.content = text::truncate_with_ellipsis(range.content, allowed);
    const auto lines = static_cast<std::int64_t>(split_text_lines(range.content).size());
    // The end follows from the lines left after the cut: a start of 10 with 12 lines kept ends at
    // 21, and the next start is 22.
    range.end_line = lines == 0 ? range.start_line : std::min(range.end_line, range.start_line + lines - 1);
    range.next_start_line = range.end_line + 1;
    range.truncated = true;
    // The cut result is charged as it stands, even in the rare case it still passes what remained.
    size = json_char_count(range_result_json(range));
    return std::nullopt;
}

}  // namespace qorva::source_sessions
