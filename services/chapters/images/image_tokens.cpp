/*
 * Finds image names in chapter text by plain substring search, then drops hits that are part of a
 * longer name. One cursor-driven search serves the listing, the yes/no test and the replacement,
 * so all three agree on what counts as a whole token.
 */
#include "services/chapters/images/image_tokens.hpp"

namespace qorva::chapters {
namespace {

// Non-ASCII bytes (lead or continuation) are boundaries, as are all other characters.
bool is_word_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::optional<ByteRange> next_token_occurrence(TokenSearch& search) {
    if (search.token.empty()) return std::nullopt;
    while (search.position <= search.text.size()) {
        const auto start = search.text.find(search.token, search.position);
        if (start == std::string_view::npos) {
            // One past the end makes the loop condition false, so a finished search returns at
            // once when called again.
            search.position = search.text.size() + 1;
            return std::nullopt;
        }
        const auto end = start + search.token.size();
        search.position = end;
        const bool joined_before = start > 0 && is_word_byte(search.text[start - 1]);
        const bool joined_after = end < search.text.size() && is_word_byte(search.text[end]);
        if (!joined_before && !joined_after) return ByteRange{start, end};
    }
    return std::nullopt;
}

std::vector<ByteRange> find_token_occurrences(std::string_view text, std::string_view token) {
    std::vector<ByteRange> ranges;
    TokenSearch search{text, token, 0};
    while (const auto range = next_token_occurrence(search)) ranges.push_back(*range);
    return ranges;
}

bool contains_image_token(std::string_view text, std::string_view name) {
    TokenSearch search{text, name, 0};
    return next_token_occurrence(search).has_value();
}

std::string replace_image_token(std::string_view text, std::string_view name, std::string_view replacement) {
    std::string out;
    std::size_t copied = 0;
    // The ranges are found in the original text before anything is replaced, so a replacement that
    // contains the name itself, such as "7.assets/shot-1.png" for "shot-1", is not replaced again.
    for (const auto& range : find_token_occurrences(text, name)) {
        out.append(text.substr(copied, range.start - copied));
        out.append(replacement);
        copied = range.end;
    }
    // The tail after the last match, or the whole text when there was none.
    out.append(text.substr(copied));
    return out;
}

}  // namespace qorva::chapters
