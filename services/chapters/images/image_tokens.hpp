// Whole-token search in chapter text: an image name counts only where no
// ASCII letter, digit, "-" or "_" continues it on either side, so
// "qorva-shot-1" is never found inside "qorva-shot-12".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorva::chapters {

struct ByteRange {
    std::size_t start = 0;
    std::size_t end = 0;

    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

struct TokenSearch {
    std::string_view text;
    std::string_view token;
    std::size_t position = 0;
};

// The next whole-token occurrence at or after the position; the position
// moves past every match looked at, accepted or not. An empty token has none.
std::optional<ByteRange> next_token_occurrence(TokenSearch& search);

// Every whole-token occurrence, left to right, without overlaps.
std::vector<ByteRange> find_token_occurrences(std::string_view text, std::string_view token);

bool contains_image_token(std::string_view text, std::string_view name);

// Every whole-token occurrence of the name replaced.
std::string replace_image_token(std::string_view text, std::string_view name, std::string_view replacement);

}  // namespace qorva::chapters
