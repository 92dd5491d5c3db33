#include "formats/font_headings.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <map>

#include "core/text.hpp"

namespace qorva {
namespace {

constexpr std::size_t kHeadingMaxChars = 200;
constexpr int kDeepestLevel = 3;

double rounded(double size) { return std::round(size * 2) / 2; }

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

}  // namespace

std::vector<int> typeset_heading_levels(const std::vector<TypesetLine>& lines) {
    std::vector<int> levels(lines.size(), 0);
    std::map<double, std::size_t> characters;
    std::size_t bold_characters = 0, all_characters = 0;
    for (const auto& line : lines) {
        const auto count = text::scalar_count(trim_white_space(line.text));
        all_characters += count;
        if (line.bold) bold_characters += count;
        if (line.size > 0) characters[rounded(line.size)] += count;
    }
    if (all_characters == 0) return levels;
    double body = 0;
    if (!characters.empty()) {
        body = std::max_element(characters.begin(), characters.end(),
                                [](const auto& a, const auto& b) { return a.second < b.second; })
                   ->first;
    }
    const double threshold = std::max(body + 1.0, body * 1.15);
    std::vector<double> larger;
    for (const auto& [size, count] : characters) {
        if (body > 0 && size >= threshold) larger.push_back(size);
    }
    std::sort(larger.rbegin(), larger.rend());
    const bool bold_marks = bold_characters * 2 < all_characters;
    const int bold_level = static_cast<int>(std::min<std::size_t>(larger.size() + 1, kDeepestLevel));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& line = lines[i];
        if (!may_be_heading(line.text)) continue;
        const double size = rounded(line.size);
        if (body > 0 && size >= threshold) {
            const auto rank = std::find(larger.begin(), larger.end(), size) - larger.begin();
            levels[i] = static_cast<int>(std::min<std::ptrdiff_t>(rank + 1, kDeepestLevel));
        } else if (line.bold && bold_marks && (body == 0 || line.size == 0 || size >= body)) {
            levels[i] = bold_level;
        }
    }
    return levels;
}

}  // namespace qorva
