#include "formats/font_headings.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/text.hpp"

namespace qorva {
namespace {

constexpr std::size_t kHeadingMaxChars = 200;
constexpr std::size_t kBoldHeadingMaxChars = 80;
// A heading is set over at most this many lines; more of one style in a
// row are a paragraph.
constexpr std::size_t kHeadingRun = 3;
constexpr int kDeepestLevel = 3;

double rounded(double size) { return std::round(size * 2) / 2; }

bool digit(char c) { return c >= '0' && c <= '9'; }

bool may_be_heading(std::string_view text) {
    const std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty() || text::scalar_count(trimmed) > kHeadingMaxChars) return false;
    if (!std::any_of(trimmed.begin(), trimmed.end(), [](unsigned char c) { return c >= 0x80 || std::isalnum(c); })) {
        return false;
    }
    const char last = trimmed.back();
    // "..." ends a sentence cut short, "." a sentence; a numbered heading
    // "2." is short enough to tell by its digits.
    if (last == ',' || last == ';') return false;
    if (last == '.') {
        const auto body = trimmed.substr(0, trimmed.size() - 1);
        return !body.empty() && std::all_of(body.begin(), body.end(), [](unsigned char c) { return std::isdigit(c) || c == '.'; });
    }
    return true;
}

// A command-line option as a man page's tag shows it: "-r", "--force",
// "-o file", "+x".
bool reads_as_option(std::string_view text) {
    text = trim_white_space(text);
    std::size_t at = 0;
    while (at < text.size() && at < 2 && (text[at] == '-' || (at == 0 && text[at] == '+'))) ++at;
    return at > 0 && at < text.size() && std::isalnum(static_cast<unsigned char>(text[at]));
}

struct Style {
    double size = 0;
    bool bold = false;
    friend bool operator<(const Style& a, const Style& b) {
        // Larger first, then bold before regular: the upper levels.
        return a.size != b.size ? a.size > b.size : a.bold > b.bold;
    }
    friend bool operator==(const Style&, const Style&) = default;
};

}  // namespace

bool reads_as_contents_line(std::string_view text) {
    text = trim_white_space(text);
    // A dot leader to a page number: four dots or more, spaced or not, then
    // the number (arabic or roman) and nothing else. Dots that lead nowhere
    // ("Loading....", a code line) make no contents line.
    int dots = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.') {
            ++dots;
        } else if (c != ' ') {
            if (dots >= 4) {
                const auto rest = trim_white_space(text.substr(i));
                const bool arabic = rest.size() <= 5 && std::all_of(rest.begin(), rest.end(), [](char d) { return digit(d); });
                const bool roman = rest.size() <= 8 && std::all_of(rest.begin(), rest.end(), [](char d) {
                    return std::string_view("ivxlcIVXLC").find(d) != std::string_view::npos;
                });
                if (arabic || roman) return true;
            }
            dots = 0;
        }
    }
    // The page number, standing last.
    std::size_t end = text.size();
    while (end > 0 && digit(text[end - 1])) --end;
    if (end == text.size() || text.size() - end > 4 || end == 0 || text[end - 1] != ' ') return false;
    const std::string_view before = trim_white_space(text.substr(0, end));
    // The section number, standing first: "2", "2.1", "A.1", "Chapter 3", "Appendix B".
    std::string_view rest = before;
    for (const std::string_view word : {"chapter ", "appendix ", "part ", "section "}) {
        if (rest.size() > word.size() && text::equals_ignoring_ascii_case(rest.substr(0, word.size()), word)) {
            rest = trim_white_space(rest.substr(word.size()));
            break;
        }
    }
    std::size_t at = 0;
    if (at < rest.size() && rest[at] >= 'A' && rest[at] <= 'Z' && at + 1 < rest.size() && (rest[at + 1] == '.' || rest[at + 1] == ' ')) {
        ++at;
    } else {
        while (at < rest.size() && digit(rest[at])) ++at;
        if (at == 0) return false;
    }
    while (at + 1 < rest.size() && rest[at] == '.' && digit(rest[at + 1])) {
        ++at;
        while (at < rest.size() && digit(rest[at])) ++at;
    }
    if (at < rest.size() && rest[at] == '.') ++at;
    // A title between them.
    return at < rest.size() && rest[at] == ' ' && !trim_white_space(rest.substr(at)).empty();
}

std::vector<int> typeset_heading_levels(const std::vector<TypesetLine>& lines) {
    std::vector<int> levels(lines.size(), 0);
    // The text's type: the font and size most characters outside code are
    // in (all lines', when all is code). A size not known counts as the
    // text's own.
    std::map<std::pair<std::string_view, double>, std::size_t> types;
    std::size_t bold_characters = 0, all_characters = 0;
    for (const bool with_code : {false, true}) {
        for (const auto& line : lines) {
            if (line.code && !with_code) continue;
            const auto count = text::scalar_count(trim_white_space(line.text));
            all_characters += count;
            if (line.bold) bold_characters += count;
            if (line.size > 0) types[{line.font, rounded(line.size)}] += count;
        }
        if (all_characters > 0) break;
    }
    if (all_characters == 0) return levels;
    double body = 0;
    if (!types.empty()) {
        body = std::max_element(types.begin(), types.end(), [](const auto& a, const auto& b) { return a.second < b.second; })
                   ->first.second;
    }
    const double larger = std::max(body + 1.0, body * 1.1);
    // Bold marks a heading only where the text is not bold.
    const bool bold_marks = bold_characters * 2 < all_characters;

    // Each line's style when it may be a heading by its type.
    std::vector<std::optional<Style>> candidate(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& line = lines[i];
        if (line.code || line.excluded || !may_be_heading(line.text) || reads_as_contents_line(line.text) ||
            reads_as_option(line.text)) {
            continue;
        }
        const double size = line.size > 0 ? rounded(line.size) : body;
        if (body > 0 && size >= larger) {
            candidate[i] = Style{size, line.bold};
            continue;
        }
        const auto trimmed = trim_white_space(line.text);
        if (line.bold && bold_marks && (body == 0 || size >= body - 0.5) && line.apart && !line.term &&
            text::scalar_count(trimmed) <= kBoldHeadingMaxChars && trimmed.back() != ':') {
            candidate[i] = Style{body, true};
        }
    }
    // A run of more lines in a heading's type than a heading takes is a
    // paragraph set so (an abstract set larger), its short lines included.
    const auto type_of = [&](const TypesetLine& line) { return Style{line.size > 0 ? rounded(line.size) : body, line.bold}; };
    for (std::size_t i = 0; i < lines.size();) {
        std::size_t end = i + 1;
        if (candidate[i]) {
            std::size_t first = i;
            const Style type = type_of(lines[i]);
            while (first > 0 && !lines[first - 1].code && type_of(lines[first - 1]) == type) --first;
            while (end < lines.size() && !lines[end].code && type_of(lines[end]) == type) ++end;
            if (end - first > kHeadingRun) {
                for (std::size_t k = first; k < end; ++k) candidate[k].reset();
            }
        }
        i = end;
    }
    // The larger styles rank the levels, the largest first; bold at the
    // text's size is the level below them.
    std::set<Style> styles;
    for (const auto& style : candidate) {
        if (style && style->size > body) styles.insert(*style);
    }
    const std::vector<Style> ranked(styles.begin(), styles.end());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!candidate[i]) continue;
        const auto found = std::find(ranked.begin(), ranked.end(), *candidate[i]);
        const auto rank = found == ranked.end() ? static_cast<std::ptrdiff_t>(ranked.size()) : found - ranked.begin();
        levels[i] = static_cast<int>(std::min<std::ptrdiff_t>(rank + 1, kDeepestLevel));
    }
    return levels;
}

}  // namespace qorva
