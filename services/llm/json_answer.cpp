/*
 * Finds the JSON value in a free-text answer by trying the whole text, then the fenced part, then
 * the first balanced brace span. The first two tries drop their parse errors and only the last one
 * reports its reason.
 */
#include "services/llm/json_answer.hpp"

#include <optional>

#include "core/text.hpp"

namespace qorva {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kFence = "```";
constexpr const char* kNoObject = "response does not contain a JSON object";

// Through the strict reader: an answer is outside input, and one that
// names a member twice must not be read as if it had named it once.
std::optional<Json> try_parse(std::string_view text) {
    try {
        return parse_json_strict(text);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

// Cuts from after the first fence's line to the last fence. With two blocks both stay in, and the
// brace span then picks the first object. A one-line ```{"a":1}``` has no line end to drop and
// still gives {"a":1}.
std::string_view fenced_candidate(std::string_view text) {
    const auto first = text.find(kFence);
    if (first == std::string_view::npos) return text;
    std::string_view candidate = text.substr(first + kFence.size());
    if (const auto line_end = candidate.find('\n'); line_end != std::string_view::npos) {
        candidate.remove_prefix(line_end + 1);
    }
    if (const auto last = candidate.rfind(kFence); last != std::string_view::npos) candidate = candidate.substr(0, last);
    return candidate;
}

}  // namespace

Json parse_model_json_object(std::string_view answer) {
    std::string_view text = trim_white_space(answer);
    while (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
    // Trimmed again for white space that stood behind a byte order mark.
    text = trim_white_space(text);

    if (auto whole = try_parse(text)) return std::move(*whole);

    const std::string_view candidate = fenced_candidate(text);
    if (auto fenced = try_parse(trim_white_space(candidate))) return std::move(*fenced);

    // Without a fence the candidate is the whole text, so "Sure: {"a":1} ok" still yields {"a":1}.
    const auto span = first_brace_span(candidate);
    if (!span) throw JsonAnswerError(kNoObject);
    try {
        return parse_json_strict(*span);
    } catch (const std::runtime_error& error) {
        // A syntax fault, a member given twice, or a number beyond a double ("1e400").
        throw JsonAnswerError(std::string("invalid JSON: ") + error.what());
    }
}

std::optional<std::string_view> first_brace_span(std::string_view text) {
    const auto start = text.find('{');
    if (start == std::string_view::npos) return std::nullopt;
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (std::size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}') {
            // The scan starts on a "{", so depth is at least 1 here. In {"a":{"b":1}} the first
            // "}" meets depth 2 and lowers it; the second meets depth 1 and ends the span.
            if (depth == 1) return text.substr(start, i - start + 1);
            --depth;
        }
    }
    return std::nullopt;
}

}  // namespace qorva
