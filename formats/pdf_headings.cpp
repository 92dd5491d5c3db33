#include "formats/pdf_headings.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <memory>
#include <optional>
#include <set>
#include <tuple>

#include <unicode/normalizer2.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/text.hpp"
#include "formats/document_text.hpp"
#include "formats/font_headings.hpp"
#include "formats/markdown_sections.hpp"
#include "formats/pdf_outline.hpp"

namespace qorva::pdf {
namespace {

// An outline with more entries than this is a document's index, not its
// chapters; entries past it are not looked for.
constexpr std::size_t kOutlineEntryLimit = 5000;
// A heading is set over at most this many lines.
constexpr std::size_t kHeadingLines = 3;
// Two lines set as a heading are one only when together they are short.
constexpr std::size_t kFontHeadingMaxChars = 200;
// A destination may sit a little above its heading (LaTeX raises it by a
// line); a heading is looked for from this far above it.
constexpr double kDestinationSlack = 24;
// A destination at a page's foot may name a heading at the head of the
// next page: so many lines of it are looked at too.
constexpr std::size_t kNextPageLines = 8;
// An entry that names no page is looked for this many lines past the
// previous heading found, no further.
constexpr std::size_t kUnplacedSearchLines = 4000;
// The longest a section runs before it is cut at a page's head.
constexpr std::size_t kLongestSection = kLongestSectionBytes;
// The level of a line taken into the heading before it.
constexpr int kTakenLine = -1;
constexpr int kDeepestHeading = 3;

struct Line {
    std::string text;
    int page = 0;
    double top = 0;
    double bottom = 0;
    double left = 0;         // where its first word starts
    double right = 0;        // where its last word ends
    double column = 0;       // where the column it stands in starts, past a gutter; 0 in the page's first
    double size = 0;         // the size most of its characters are set in
    std::string font;        // the font most of its characters are set in
    std::size_t chars = 0;   // characters, spaces left out
    std::size_t mono = 0;    // of them, in a fixed-width (code) font
    std::size_t bold = 0;    // of them, in a bold font
    std::size_t italic = 0;  // of them, in an italic font
    bool heading_style = false;  // larger or bolder than the prose
    bool body_type = false;      // in the prose's font and size
};

// Embedded fonts carry a random subset tag ("ABCDEF+Helvetica").
std::string bare_font(std::string name) {
    if (name.size() > 7 && name[6] == '+' &&
        std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; })) {
        name.erase(0, 7);
    }
    return text::ascii_lower(name);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Fixed-width fonts by their names: the families writers' tools embed for
// code, and TeX's typewriter fonts (cmtt10, sftt1000, ectt1000).
bool is_mono_font(std::string_view name) {
    for (const auto* part : {"mono", "courier", "typewriter", "consol", "menlo", "inconsolata", "fixed", "lucidatypewriter"}) {
        if (contains(name, part)) return true;
    }
    // "SourceCodePro", "FiraCode", but not the "Unicode" of a font for all
    // scripts ("ArialUnicodeMS"), which Chinese and Japanese text is often
    // set in.
    for (auto at = name.find("code"); at != std::string_view::npos; at = name.find("code", at + 1)) {
        if (at < 3 || name.substr(at - 3, 3) != "uni") return true;
    }
    return (name.starts_with("cm") || name.starts_with("sf") || name.starts_with("ec") || name.starts_with("lm")) &&
           contains(name, "tt");
}

bool is_bold_font(std::string_view name) {
    // Nimbus Roman, the Times of TeX and Ghostscript, names its bold "Medi".
    // Chinese and Japanese headings are set in a heavier face of another
    // family (SimHei or Heiti over SimSun, a W6 weight over W3).
    for (const auto* part : {"bold", "black", "heavy", "demi", "-bd", "-medi", "cmbx", "sfbx", "ecbx", "cmb1", "sfb1", "simhei",
                             "heiti", "-w6", "-w7", "-w8", "-w9"}) {
        if (contains(name, part)) return true;
    }
    return false;
}

// TeX's italic fonts are cmti10, sfti1000, ecti1000; others say so.
bool ascii_upper(char c);

bool is_italic_font(std::string_view name) {
    for (const auto* part : {"italic", "ital", "oblique", "-it", "cmti", "sfti", "ecti", "cmbxti"}) {
        if (contains(name, part)) return true;
    }
    return false;
}

double half_points(double size) { return std::round(size * 2) / 2; }

std::string compatibility_folded(std::string_view text);

// The ligatures of the Alphabetic Presentation Forms (U+FB00 to U+FB06: ﬁ,
// ﬂ, ﬀ, ...) as their letters: a heading, a title or a word of the text
// reads "Configuration" whatever glyph the font drew.
std::string without_ligatures(std::string text) {
    std::string out;
    std::size_t done = 0;
    for (std::size_t at = text.find("\xEF\xAC"); at != std::string::npos && at + 2 < text.size(); at = text.find("\xEF\xAC", at)) {
        const auto third = static_cast<unsigned char>(text[at + 2]);
        if (third < 0x80 || third > 0x86) {
            at += 2;
            continue;
        }
        out.append(text, done, at - done);
        out += compatibility_folded(std::string_view(text).substr(at, 3));
        at += 3;
        done = at;
    }
    if (done == 0) return text;
    out.append(text, done, std::string::npos);
    return out;
}

struct LineBuilder {
    Line line;
    std::map<std::string, std::size_t> fonts;
    std::map<double, std::size_t> sizes;

    void add(std::string_view word, const std::string& font, double size) {
        const std::size_t n = text::scalar_count(word);
        line.text += word;
        line.chars += n;
        fonts[font] += n;
        sizes[half_points(size)] += n;
        if (is_mono_font(font)) line.mono += n;
        if (is_bold_font(font)) line.bold += n;
        if (is_italic_font(font)) line.italic += n;
    }
    Line finish() {
        const auto most = [](const auto& counts) {
            return std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
        };
        if (!fonts.empty()) line.font = most(fonts)->first;
        if (!sizes.empty()) line.size = most(sizes)->first;
        line.text = without_ligatures(text::lossy(line.text));
        return std::move(line);
    }
};

// ---- a manuscript's line numbers ------------------------------------------

// A manuscript sent for review numbers its lines in the margin (LaTeX's
// lineno, REVTeX's and IEEEtran's draft options): the numbers are no part
// of the text, and read into the lines they would stand first in every
// title ("4 INTRODUCTION"). Their sign: a column of numbers alone on their
// rows, right-aligned at one place, counting up line by line (by one, or
// by five where every fifth line is numbered), down most of the page's
// height, apart from the prose beside them (lineno sets them a wide space
// from it), and in a type the text is not set in. A table's column of row
// numbers shares the first signs but is set in the table's own type beside
// its cells; a numbered list numbers its items, not each line; a listing's
// line numbers stand beside code: all are kept.
//
// A page whose numbers go on from the last a page before it dropped (the
// paper's short last page, a column's few lines) needs only the count to
// go on: `last` is that number, -1 before any.
void drop_line_numbers(std::vector<PageWord>& words, long& last) {
    constexpr std::size_t kFewest = 10;
    if (words.size() < 4) return;
    std::map<std::string, std::size_t> type_chars;  // font and size -> characters
    double from = words[0].y, to = words[0].y + words[0].height;
    std::map<long, std::vector<std::size_t>> by_edge;  // right edge, to 2 points -> number words
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto& word = words[i];
        from = std::min(from, word.y);
        to = std::max(to, word.y + word.height);
        const bool number = !word.text.empty() && word.text.size() <= 5 && text::is_decimal_digits(word.text);
        if (number) {
            by_edge[std::lround((word.x + word.width) / 2)].push_back(i);
        } else {
            type_chars[word.font + '/' + std::to_string(std::lround(word.size * 2))] += word.text.size();
        }
    }
    if (type_chars.empty()) return;
    const auto text_type = std::max_element(type_chars.begin(), type_chars.end(), [](const auto& a, const auto& b) {
                               return a.second < b.second;
                           })->first;
    std::vector<bool> drop(words.size(), false);
    bool any = false;
    for (auto& [edge, group] : by_edge) {
        // Right edges that round apart by a hair are one column.
        if (const auto next = by_edge.find(edge + 1); next != by_edge.end()) {
            group.insert(group.end(), next->second.begin(), next->second.end());
            next->second.clear();
        }
        if (group.size() < 2) continue;
        std::sort(group.begin(), group.end(), [&](std::size_t a, std::size_t b) { return words[a].y < words[b].y; });
        const double span = words[group.back()].y + words[group.back()].height - words[group.front()].y;
        const bool goes_on = last >= 0 && std::stol(words[group.front()].text) == last + 1;
        if (!goes_on && (group.size() < kFewest || span < (to - from) * 0.5)) continue;
        std::size_t up = 0;
        std::map<long, std::size_t> steps;
        for (std::size_t k = 1; k < group.size(); ++k) {
            const long step = std::stol(words[group[k]].text) - std::stol(words[group[k - 1]].text);
            up += step > 0;
            ++steps[step];
        }
        const auto step = std::max_element(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.second < b.second; })->first;
        if ((step != 1 && step != 5) || up * 10 < (group.size() - 1) * 9) continue;
        // Alone on its row, parted from the text by a margin, in a type of its own.
        std::size_t apart = 0, own_type = 0;
        for (const auto i : group) {
            const auto& number = words[i];
            const double middle = number.y + number.height / 2;
            const double em = number.size > 0 ? number.size : number.height;
            bool close = false;
            for (const auto& word : words) {
                if (&word == &number || middle < word.y || middle > word.y + word.height) continue;
                const double gap = std::max(word.x - (number.x + number.width), number.x - (word.x + word.width));
                // lineno sets its numbers a space's width or so from the
                // text: apart is no closer than that, and beside prose (a
                // listing's line numbers stand beside code).
                close = close || gap < std::max(em, word.size) * 0.25 || is_mono_font(bare_font(word.font));
            }
            apart += !close;
            own_type += number.font + '/' + std::to_string(std::lround(number.size * 2)) != text_type;
        }
        if (apart * 10 < group.size() * 9 || own_type * 10 < group.size() * 9) continue;
        for (const auto i : group) drop[i] = true;
        last = std::stol(words[group.back()].text);
        any = true;
    }
    if (!any) return;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (drop[i]) continue;
        if (kept != i) words[kept] = std::move(words[i]);
        ++kept;
    }
    words.resize(kept);
}

// ---- gutters ---------------------------------------------------------------

using Span = std::pair<double, double>;

// The gutters of a page set in columns, found from where the words of each
// line stop and start across the page: a stretch of the width that the
// rows of words leave open, with words on both sides, where only the odd
// line laid across the columns (a title, an abstract) has a word, and at
// whose edges the rows end and start again: a justified or hyphenated
// column ends at its right edge, the next starts at its left. Inter-word
// spaces fall at a given place in a few rows only, and a definition list's
// terms end where they end: neither is a gutter. A table whose cells line
// up at both edges shows one: its rows are parted there, and the column
// reading reads them across and joins them again.
std::vector<Span> page_gutters(const std::vector<PageWord>& words) {
    std::vector<Span> out;
    if (words.size() < 16) return out;
    std::vector<double> heights;
    heights.reserve(words.size());
    for (const auto& word : words) heights.push_back(word.height);
    std::nth_element(heights.begin(), heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2), heights.end());
    const double tall = heights[heights.size() / 2];
    if (tall <= 0) return out;
    // Rows: the words whose middles stand within a little of each other.
    std::vector<std::size_t> order(words.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto middle = [&](std::size_t i) { return words[i].y + words[i].height / 2; };
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return middle(a) < middle(b); });
    double from = words[0].x, to = words[0].x + words[0].width;
    for (const auto& word : words) {
        from = std::min(from, word.x);
        to = std::max(to, word.x + word.width);
    }
    if (to - from < tall * 8 || to - from > 20000) return out;
    // Per point of the width: the rows with a word over it, and the rows
    // with words on both sides of it and none over it.
    const auto bins = static_cast<std::size_t>(std::ceil(to - from)) + 2;
    std::vector<int> covered(bins + 1, 0), open(bins + 1, 0);
    const auto bin = [&](double x) { return static_cast<std::size_t>(std::clamp(x - from, 0.0, static_cast<double>(bins))); };
    struct Row {
        std::vector<Span> spans;  // its words' stretches, left to right, joined where they touch
    };
    std::vector<Row> rows;
    std::vector<Span> spans;
    const auto end_row = [&] {
        if (spans.empty()) return;
        std::sort(spans.begin(), spans.end());
        Row row;
        for (const auto& span : spans) {
            if (!row.spans.empty() && span.first <= row.spans.back().second + 0.5) {
                row.spans.back().second = std::max(row.spans.back().second, span.second);
            } else {
                row.spans.push_back(span);
            }
        }
        for (std::size_t k = 0; k < row.spans.size(); ++k) {
            ++covered[bin(row.spans[k].first)];
            --covered[bin(row.spans[k].second) + 1];
            if (k + 1 < row.spans.size()) {
                ++open[bin(row.spans[k].second) + 1];
                --open[bin(row.spans[k + 1].first)];
            }
        }
        rows.push_back(std::move(row));
        spans.clear();
    };
    double row_middle = 0;
    for (const auto i : order) {
        if (!spans.empty() && middle(i) - row_middle > tall * 0.4) end_row();
        if (spans.empty()) row_middle = middle(i);
        spans.emplace_back(words[i].x, words[i].x + words[i].width);
    }
    end_row();
    for (std::size_t k = 1; k <= bins; ++k) {
        covered[k] += covered[k - 1];
        open[k] += open[k - 1];
    }
    const auto gutter_at = [&](std::size_t k) { return open[k] >= 3 && covered[k] * 3 <= open[k]; };
    const double widest_space = std::max(4.0, tall * 0.35);
    for (std::size_t k = 0; k < bins;) {
        if (!gutter_at(k)) {
            ++k;
            continue;
        }
        std::size_t end = k;
        while (end < bins && gutter_at(end)) ++end;
        const double a = from + static_cast<double>(k), b = from + static_cast<double>(end);
        k = end;
        if (b - a < widest_space) continue;
        // The rows open across it: how many end at its left edge and start
        // again at its right.
        std::size_t across = 0, ending = 0, starting = 0;
        const double near = std::max(1.5, tall * 0.3);
        for (const auto& row : rows) {
            for (std::size_t j = 0; j + 1 < row.spans.size(); ++j) {
                if (row.spans[j].second > a + near || row.spans[j + 1].first < b - near) continue;
                if (row.spans[j].second > b || row.spans[j + 1].first < a) continue;
                ++across;
                ending += row.spans[j].second >= a - near;
                starting += row.spans[j + 1].first <= b + near;
                break;
            }
        }
        if (across >= 3 && ending * 2 >= across && starting * 2 >= across) out.emplace_back(a, b);
    }
    return out;
}

// ---- lines in both directions ------------------------------------------

// The order a line's words are read in, from where they stand: the words
// left to right as the page shows them, put in their reading order by the
// bidirectional algorithm (ICU's ubidi). Reordering is its own inverse for
// a line's runs (a right-to-left run reversed whole, a left-to-right one
// inside it reversed back), so the words in the order they stand, given
// to ubidi as if written so, come out in the order they are read.
//
// The line's own direction is the page's where most of the page's words
// run right to left: a line of a Hebrew paragraph can hold more English
// letters than Hebrew ("Windows", "Linux" and "Synaptic Package Manager"
// among six Hebrew words) and is still read from the right. On a page
// mostly left to right, it is the one most of the line's letters are
// written in: a Hebrew quote set on a line of its own reads from the right,
// an English sentence with a Hebrew word in it from the left. An English
// sentence on a right-to-left page with a word of that page's script in it
// is read from the right: its words in the wrong order, none lost.
std::vector<std::size_t> bidi_order(const std::vector<const PageWord*>& words, bool page_rtl) {
    std::vector<std::size_t> shown(words.size());
    std::iota(shown.begin(), shown.end(), std::size_t{0});
    std::stable_sort(shown.begin(), shown.end(), [&](std::size_t a, std::size_t b) {
        return words[a]->x + words[a]->width / 2 < words[b]->x + words[b]->width / 2;
    });
    icu::UnicodeString line;
    std::vector<std::pair<std::int32_t, std::int32_t>> ranges(words.size());
    std::size_t leftwards = 0, rightwards = 0;
    for (const auto i : shown) {
        if (!line.isEmpty()) line.append(static_cast<UChar>(' '));
        const auto begin = line.length();
        line.append(icu::UnicodeString::fromUTF8(icu::StringPiece(words[i]->text.data(), static_cast<std::int32_t>(words[i]->text.size()))));
        ranges[i] = {begin, line.length()};
    }
    for (std::int32_t k = 0; k < line.length(); ++k) {
        const auto direction = u_charDirection(line.charAt(k));
        leftwards += direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC;
        rightwards += direction == U_LEFT_TO_RIGHT;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UBiDi, decltype(&ubidi_close)> bidi(ubidi_openSized(line.length(), 0, &status), &ubidi_close);
    if (U_FAILURE(status) || !bidi) return shown;
    const UBiDiLevel level = page_rtl || leftwards > rightwards ? 1 : 0;
    ubidi_setPara(bidi.get(), line.getBuffer(), line.length(), level, nullptr, &status);
    std::vector<std::int32_t> map(static_cast<std::size_t>(line.length()));
    if (U_SUCCESS(status)) ubidi_getLogicalMap(bidi.get(), map.data(), &status);
    if (U_FAILURE(status)) return shown;
    std::vector<std::int32_t> place(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto [begin, end] = ranges[i];
        place[i] = begin < end ? *std::min_element(map.begin() + begin, map.begin() + end) : 0;
    }
    std::vector<std::size_t> out = shown;
    std::stable_sort(out.begin(), out.end(), [&](std::size_t a, std::size_t b) { return place[a] < place[b]; });
    return out;
}

// Whether a space parts two words read one after the other on a line
// whose words poppler's own spaces do not part reliably (a right-to-left
// line: poppler runs its first two words together): words that stand side
// by side are parted by a gap of a space's width, some 0.2 em, measured by
// the font's size (a glyph's box is as tall as the font's ascent and
// descent, which Arabic fonts set far apart); words read one after the
// other that do not stand side by side meet where the line changes
// direction, which is a space between words.
bool spaced(const PageWord& a, const PageWord& b, const std::vector<const PageWord*>& line) {
    const PageWord* left_one = a.x <= b.x ? &a : &b;
    const PageWord* right_one = a.x <= b.x ? &b : &a;
    const double from = left_one->x + left_one->width, to = right_one->x;
    const bool between = std::any_of(line.begin(), line.end(), [&](const PageWord* other) {
        if (other == &a || other == &b) return false;
        const double middle = other->x + other->width / 2;
        return middle > left_one->x + left_one->width / 2 && middle < right_one->x + right_one->width / 2;
    });
    if (between) return true;
    const double em = std::min(std::max(a.height, b.height), std::max(a.size, b.size) > 0 ? std::max(a.size, b.size) : 1e9);
    return to - from > em * kSpaceEm;
}

// Whether `next` goes on the word `word` as the rest of a word set in
// small capitals made of one font at two sizes, as TeX's Times does: a
// capital at the text's size, then capitals a fifth or so smaller in the
// same font, no space's gap between. A smaller word in the same font
// touching a capital otherwise is a footnote's mark or an index, never in
// capitals.
bool small_capitals(const PageWord& word, const PageWord& next, double gap) {
    if (word.font != next.font || word.size <= 0 || next.size >= word.size * 0.9 || next.size < word.size * 0.6 ||
        gap > word.size * kSpaceEm || word.text.empty() || !ascii_upper(word.text.back())) {
        return false;
    }
    return std::all_of(next.text.begin(), next.text.end(), [](char c) { return ascii_upper(c) || c == '-' || c == '\''; });
}

// The page's words joined into lines: a word starts a new line when its
// baseline is not the line's (half a line's height away), it stands back
// against the way the line runs (left of where a left-to-right line has
// got to, right of where a right-to-left one has), or a gap as wide as a
// column's gutter parts it from a line poppler did not continue with a
// space (side-by-side headings of a reference card, the next column's
// line). On a page with right-to-left words a line runs either way from
// its first word: poppler gives a right-to-left line's words from the
// right, the words of a left-to-right run inside it (a name, a command)
// from the right too, and a word that falls in the span the line already
// covers continues it. Such a line's words are read in the order the
// bidirectional algorithm gives (bidi_order), parted where their gaps
// show a space (spaced); a line all left to right keeps poppler's order
// and spaces. A gutter the page's words show
// (page_gutters) always parts a line: justified columns set their lines
// on one baseline a space's width apart, and poppler may read across.
// Pieces parted so that the columns do not take apart are one line again
// afterwards (rejoin_pieces).
void page_lines(const std::vector<PageWord>& words, const std::vector<Span>& gutters, int page_index, std::vector<Line>& out) {
    // A gutter between the line so far and the word: the next column's.
    const auto parted = [&](double before, double after) {
        return std::any_of(gutters.begin(), gutters.end(), [&](const Span& gutter) {
            return before <= gutter.first + 1 && after >= gutter.second - 1;
        });
    };
    // On a page with right-to-left words a line may run either way from
    // its first word: a left-to-right run inside a right-to-left line (a
    // name, a command) comes from poppler as it stands, right to left.
    const bool both_ways = std::any_of(words.begin(), words.end(), [](const PageWord& word) { return word.rtl; });
    std::size_t rtl_words = 0;
    for (const auto& word : words) rtl_words += word.rtl;
    const bool page_rtl = rtl_words * 2 > words.size();
    std::optional<LineBuilder> open;
    std::vector<const PageWord*> on_line;
    std::vector<bool> space_before;
    double top = 0, height = 0, left = 0, right = 0;
    bool space_after = false, rtl = false;
    const auto close = [&] {
        if (open) {
            const bool mixed = std::any_of(on_line.begin(), on_line.end(), [](const PageWord* word) { return word->rtl; });
            if (mixed) {
                const auto order = bidi_order(on_line, page_rtl);
                for (std::size_t k = 0; k < order.size(); ++k) {
                    if (k > 0 && spaced(*on_line[order[k - 1]], *on_line[order[k]], on_line)) open->line.text += ' ';
                    const auto& word = *on_line[order[k]];
                    open->add(word.text, bare_font(word.font), word.size);
                }
            } else {
                for (std::size_t k = 0; k < on_line.size(); ++k) {
                    if (space_before[k]) open->line.text += ' ';
                    open->add(on_line[k]->text, bare_font(on_line[k]->font), on_line[k]->size);
                }
            }
            open->line.left = left;
            open->line.right = right;
            for (const auto& gutter : gutters) {
                if (gutter.second <= left + 1) open->line.column = std::max(open->line.column, gutter.second);
            }
            out.push_back(open->finish());
        }
        open.reset();
        on_line.clear();
        space_before.clear();
    };
    for (const auto& word : words) {
        const double tall = std::max(height, word.height);
        // One line's words overlap in height: each one's middle lies within
        // the other's span (a footnote mark, a word set larger). A title
        // set large just below a page's small header starts a line of its own.
        const double middle = word.y + word.height / 2;
        const bool overlapping = open && ((middle >= open->line.top && middle <= open->line.bottom) ||
                                          (top + height / 2 >= word.y && top + height / 2 <= word.y + word.height));
        const bool leftwards = open && (rtl || word.rtl || both_ways);
        double gap = word.x - right;
        bool onwards = word.x + 0.5 >= right - tall;
        if (leftwards && !onwards) {
            gap = left - (word.x + word.width);
            onwards = word.x + word.width - 0.5 <= left + tall ||
                      (word.x + 0.5 >= left && word.x + word.width <= right + 0.5);
        }
        const bool across = !gutters.empty() && (parted(right, word.x) || parted(word.x + word.width, left));
        const bool same_line = open && overlapping && std::abs(word.y - top) <= tall / 2 && onwards &&
                               (space_after || gap <= tall * 1.5) && !across;
        if (!same_line) {
            close();
            open.emplace();
            open->line.page = page_index;
            open->line.top = word.y;
            open->line.bottom = word.y + word.height;
            top = word.y;
            height = word.height;
            left = word.x;
            right = word.x + word.width;
            rtl = word.rtl;
            space_before.push_back(false);
        } else {
            // Poppler marks most spaces; a gap wider than a narrow space is
            // one too. Small capitals made of a font at two sizes ("I" at
            // the text's size, "NTRODUCTION" smaller) are one word, though
            // poppler parts them where the size changes.
            space_before.push_back((space_after || gap > tall * 0.2) && !small_capitals(*on_line.back(), word, gap));
        }
        on_line.push_back(&word);
        open->line.top = std::min(open->line.top, word.y);
        open->line.bottom = std::max(open->line.bottom, word.y + word.height);
        left = std::min(left, word.x);
        right = std::max(right, word.x + word.width);
        space_after = word.space_after;
    }
    close();
}

// ---- columns ---------------------------------------------------------------

// A page's lines in the order a reader follows: where the page is set in
// columns, each column top to bottom, the columns left to right, and what
// spans them (a title, an abstract, a figure across the page) in its place
// between. Poppler reads most columns so; it mixes them where blocks of
// another size stand side by side (a reference card's headings, a
// two-column paper's section titles), and then the lines of neighbouring
// sections run into each other. A page with no columns keeps poppler's
// order.
class ColumnOrder {
public:
    ColumnOrder(const std::vector<Line>& lines, const std::vector<Span>& gutters) : lines_(lines), gutters_(gutters) {
        std::vector<double> heights;
        for (const auto& line : lines) heights.push_back(line.bottom - line.top);
        if (!heights.empty()) {
            std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
            gutter_ = std::max(6.0, heights[heights.size() / 2] * 0.8);
        }
    }

    // The lines' indexes in reading order, or none when no column was found.
    std::optional<std::vector<std::size_t>> order() {
        std::vector<std::size_t> all(lines_.size());
        std::iota(all.begin(), all.end(), std::size_t{0});
        std::vector<std::size_t> out;
        out.reserve(all.size());
        read(all, out, 0);
        if (!reordered_) return std::nullopt;
        return out;
    }

private:
    using Span = std::pair<double, double>;
    static constexpr int kDeepest = 8;  // columns within columns, at most

    // The stretches of [from, to] that no line of `set` covers.
    std::vector<Span> free_spans(const std::vector<std::size_t>& set, double from, double to) const {
        std::vector<Span> covered;
        for (const auto i : set) covered.emplace_back(lines_[i].left, lines_[i].right);
        std::sort(covered.begin(), covered.end());
        std::vector<Span> out;
        double at = from;
        for (const auto& [left, right] : covered) {
            if (left > at) out.emplace_back(at, left);
            at = std::max(at, right);
        }
        if (at < to) out.emplace_back(at, to);
        return out;
    }

    static std::vector<Span> common(const std::vector<Span>& a, const std::vector<Span>& b) {
        std::vector<Span> out;
        for (const auto& x : a) {
            for (const auto& y : b) {
                const double from = std::max(x.first, y.first), to = std::min(x.second, y.second);
                if (to > from) out.emplace_back(from, to);
            }
        }
        return out;
    }

    // The stretch inside [from, to] (not at its edges) that parts columns:
    // where the page's words show a gutter in it, the part of that gutter
    // the spans leave open, when that is a gutter wide (a line across it,
    // a title or the author's name, belongs to no column, however much
    // room it leaves beside it); otherwise the widest stretch at least a
    // gutter wide.
    std::optional<Span> widest_inside(const std::vector<Span>& spans, double from, double to) const {
        bool page_gutter = false;
        for (const auto& gutter : gutters_) {
            if (gutter.first <= from + 0.5 || gutter.second >= to - 0.5) continue;
            page_gutter = true;
            for (const auto& span : spans) {
                const double left = std::max(span.first, gutter.first), right = std::min(span.second, gutter.second);
                if (right - left >= std::min(gutter.second - gutter.first, gutter_) - 0.5) return Span(left, right);
            }
        }
        if (page_gutter) return std::nullopt;
        std::optional<Span> best;
        for (const auto& span : spans) {
            if (span.first <= from + 0.5 || span.second >= to - 0.5 || span.second - span.first < gutter_) continue;
            if (!best || span.second - span.first > best->second - best->first) best = span;
        }
        return best;
    }

    // Whether the lines on each side of a gutter read as columns of text:
    // a few lines each, each side an eighth of the width or more, its lines
    // filling much of its height, and prose, not code. A definition list's
    // terms beside their descriptions, a narrow margin note, a code
    // listing's aligned comments or a printed vector's columns stay in rows.
    bool columns(const std::vector<std::size_t>& left, const std::vector<std::size_t>& right, double width) const {
        double narrowest = 0;
        const auto side = [&](const std::vector<std::size_t>& set) {
            if (set.size() < 2) return false;
            double x0 = lines_[set[0]].left, x1 = lines_[set[0]].right, y0 = lines_[set[0]].top, y1 = lines_[set[0]].bottom, filled = 0;
            std::size_t chars = 0, mono = 0;
            for (const auto i : set) {
                const auto& line = lines_[i];
                x0 = std::min(x0, line.left);
                x1 = std::max(x1, line.right);
                y0 = std::min(y0, line.top);
                y1 = std::max(y1, line.bottom);
                filled += line.bottom - line.top;
                chars += line.chars;
                mono += line.mono;
            }
            narrowest = narrowest == 0 ? x1 - x0 : std::min(narrowest, x1 - x0);
            return x1 - x0 >= width * 0.12 && filled >= (y1 - y0) * 0.4 && mono * 5 < chars;
        };
        if (!side(left) || !side(right)) return false;
        // A few rows whose pieces pair off line by line are a table's
        // ("Age: | 20 35 45"): read across. Columns of text run longer, or
        // break their lines where the other does not.
        // Rows by the middles of their lines, which pieces in other fonts share.
        const double close = gutter_ / 3;
        const auto rows = [&](const std::vector<std::size_t>& set) {
            std::vector<double> middles;
            for (const auto i : set) middles.push_back((lines_[i].top + lines_[i].bottom) / 2);
            std::sort(middles.begin(), middles.end());
            middles.erase(std::unique(middles.begin(), middles.end(), [&](double a, double b) { return b - a < close; }), middles.end());
            return middles;
        };
        const auto left_rows = rows(left), right_rows = rows(right);
        std::size_t pairs = 0;
        for (const double row : left_rows) {
            pairs += std::any_of(right_rows.begin(), right_rows.end(), [&](double other) { return std::abs(row - other) < close; });
        }
        // The last line of the paragraph above a table may stand on one side only.
        const bool paired = pairs * 4 >= std::min(left_rows.size(), right_rows.size()) * 3;
        // Rows that pair off are columns when they run long and each side
        // is as wide as a column of prose (some eight lines' height): a
        // table's labels and figures are narrower.
        return !paired || (std::max(left_rows.size(), right_rows.size()) >= kTableRows && narrowest >= gutter_ * 10);
    }
    static constexpr std::size_t kTableRows = 8;

    void read(std::vector<std::size_t> set, std::vector<std::size_t>& out, int depth) {
        if (set.size() < 4 || depth > kDeepest) {
            std::sort(set.begin(), set.end());
            out.insert(out.end(), set.begin(), set.end());
            return;
        }
        double from = lines_[set[0]].left, to = lines_[set[0]].right;
        for (const auto i : set) {
            from = std::min(from, lines_[i].left);
            to = std::max(to, lines_[i].right);
        }
        // Bands: runs of lines that overlap in height, top to bottom.
        std::sort(set.begin(), set.end(), [&](std::size_t a, std::size_t b) { return lines_[a].top < lines_[b].top; });
        std::vector<std::vector<std::size_t>> bands;
        double bottom = 0;
        for (const auto i : set) {
            if (bands.empty() || lines_[i].top >= bottom - 0.5) {
                bands.emplace_back();
                bottom = lines_[i].bottom;
            }
            bands.back().push_back(i);
            bottom = std::max(bottom, lines_[i].bottom);
        }
        // Regions: runs of bands with a gutter in common; a line across the
        // gutter (a title over both columns) ends the region.
        std::size_t b = 0;
        while (b < bands.size()) {
            const std::size_t first_band = b;
            std::vector<std::size_t> region = bands[b];
            auto spans = free_spans(bands[b], from, to);
            std::size_t next = b + 1;
            for (; next < bands.size(); ++next) {
                auto both = common(spans, free_spans(bands[next], from, to));
                if (!widest_inside(both, from, to)) break;
                spans = std::move(both);
                region.insert(region.end(), bands[next].begin(), bands[next].end());
            }
            b = next;
            const auto gutter = widest_inside(spans, from, to);
            std::vector<std::size_t> left, right;
            if (gutter) {
                const double middle = (gutter->first + gutter->second) / 2;
                for (const auto i : region) (lines_[i].right <= middle ? left : right).push_back(i);
            }
            if (gutter && columns(left, right, to - from)) {
                reordered_ = true;
                read(std::move(left), out, depth + 1);
                read(std::move(right), out, depth + 1);
            } else if (gutter && left.size() > 1 && right.size() > 1) {
                // Pieces side by side that are no columns (a table, terms
                // beside their descriptions, code with its comments aligned)
                // are read across, row by row, whatever order poppler gave.
                reordered_ = true;
                for (std::size_t band = first_band; band < b; ++band) {
                    auto row = bands[band];
                    std::sort(row.begin(), row.end(), [&](std::size_t x, std::size_t y) { return lines_[x].left < lines_[y].left; });
                    out.insert(out.end(), row.begin(), row.end());
                }
            } else {
                std::sort(region.begin(), region.end());
                out.insert(out.end(), region.begin(), region.end());
            }
        }
    }

    const std::vector<Line>& lines_;
    const std::vector<Span>& gutters_;  // the page's, from its words
    double gutter_ = 6;
    bool reordered_ = false;
};

// Lines read one after the other on one baseline, the second right of the
// first, are one line: a table's term and its description, a running
// head's title and its page number. Only columns part such pieces.
void rejoin_pieces(std::vector<Line>& lines, std::size_t first) {
    std::size_t kept = first;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (kept > first) {
            auto& last = lines[kept - 1];
            const auto& line = lines[i];
            // Each one's middle within the other's height: a title set large
            // just below a small header is not on the header's line.
            const auto within = [](const Line& a, const Line& b) {
                const double middle = (a.top + a.bottom) / 2;
                return middle >= b.top && middle <= b.bottom;
            };
            if (within(line, last) && within(last, line) && line.left + 0.5 >= last.right) {
                if (line.chars > last.chars) {
                    last.font = line.font;
                    last.size = line.size;
                }
                last.text += ' ' + line.text;
                last.chars += line.chars;
                last.mono += line.mono;
                last.bold += line.bold;
                last.italic += line.italic;
                last.right = line.right;
                last.top = std::min(last.top, line.top);
                last.bottom = std::max(last.bottom, line.bottom);
                continue;
            }
        }
        if (kept != i) lines[kept] = std::move(lines[i]);
        ++kept;
    }
    lines.resize(kept);
}

// Puts the lines of one page, from `first` on, in reading order.
void read_in_columns(std::vector<Line>& lines, std::size_t first, const std::vector<Span>& gutters) {
    if (lines.size() - first < 4) return;
    std::vector<Line> page(std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(first)),
                           std::make_move_iterator(lines.end()));
    const auto order = ColumnOrder(page, gutters).order();
    if (!order) {
        std::move(page.begin(), page.end(), lines.begin() + static_cast<std::ptrdiff_t>(first));
        return;
    }
    lines.resize(first);
    for (const auto i : *order) lines.push_back(std::move(page[i]));
}

bool has_word_character(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c >= 0x80 || std::isalnum(c); });
}

bool is_prose(const Line& line) { return line.mono * 2 < line.chars; }

// ---- the comparable form of a heading --------------------------------------

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }

std::size_t skip_spaces(std::string_view text, std::size_t at) {
    while (at < text.size()) {
        const auto n = white_space_length_at(text, at);
        if (n == 0) break;
        at += n;
    }
    return at;
}

// Digits, then ".digits" groups: "1", "2.3", "10.4.1".
std::size_t skip_number_groups(std::string_view text, std::size_t at) {
    while (at < text.size() && ascii_digit(text[at])) ++at;
    while (at + 1 < text.size() && text[at] == '.' && ascii_digit(text[at + 1])) {
        ++at;
        while (at < text.size() && ascii_digit(text[at])) ++at;
    }
    return at;
}

// The text after a leading section number, or nullopt without one.
std::optional<std::string_view> after_number(std::string_view text) {
    text = trim_white_space(text);
    std::size_t at = 0;
    bool named = false;
    // "Chapter 3", "Appendix B", "Part II"
    for (const std::string_view word : {"chapter", "section", "appendix", "part", "annex", "chapitre", "kapitel", "anhang"}) {
        if (text.size() > word.size() && text::equals_ignoring_ascii_case(text.substr(0, word.size()), word) &&
            white_space_length_at(text, word.size()) > 0) {
            at = skip_spaces(text, word.size());
            named = true;
            break;
        }
    }
    // "第三章", "第 2 节"
    if (!named && text.starts_with("\xE7\xAC\xAC")) {
        for (const std::string_view mark : {"\xE7\xAB\xA0", "\xE8\x8A\x82", "\xE7\xAF\x80", "\xE9\x83\xA8\xE5\x88\x86", "\xE7\xAF\x87"}) {
            const auto found = text.find(mark);
            if (found != std::string_view::npos && found <= 18) return trim_white_space(text.substr(found + mark.size()));
        }
    }
    const std::size_t number = at;
    if (at < text.size() && ascii_digit(text[at])) {
        at = skip_number_groups(text, at);
    } else if (at < text.size() && ascii_upper(text[at])) {
        // A letter counts after "Appendix", before ".1" or alone; a run of
        // capital letters only after such a word ("Part II").
        std::size_t end = at;
        while (end < text.size() && ascii_upper(text[end]) && end - at < 6) ++end;
        if (named) {
            at = skip_number_groups(text, end);
        } else if (end == at + 1 && at + 2 < text.size() && text[at + 1] == '.' && ascii_digit(text[at + 2])) {
            at = skip_number_groups(text, at + 1);
        } else if (end == at + 1 && white_space_length_at(text, end) > 0) {
            // An appendix's letter as texinfo's bookmarks give it ("A A
            // sample session"); a heading that starts with the word "A" is
            // compared whole as well.
            at = end;
        } else {
            return std::nullopt;
        }
    }
    if (at == number) return named ? std::optional<std::string_view>(text.substr(number)) : std::nullopt;
    if (at < text.size() && (text[at] == '.' || text[at] == ')' || text[at] == ':')) ++at;
    // The number stands apart, or runs into a letter as LibreOffice's list
    // labels do in the text ("1Installing"), or into Chinese ("1.1系统要求").
    if (at < text.size() && white_space_length_at(text, at) == 0) {
        const auto c = static_cast<unsigned char>(text[at]);
        const bool word_start = ascii_upper(text[at]) && at + 1 < text.size() && text[at + 1] >= 'a' && text[at + 1] <= 'z';
        if (c < 0x80 && !word_start) return std::nullopt;
    }
    return trim_white_space(text.substr(at));
}

const icu::Normalizer2* nfkc() {
    UErrorCode status = U_ZERO_ERROR;
    const auto* normalizer = icu::Normalizer2::getNFKCInstance(status);
    return U_SUCCESS(status) ? normalizer : nullptr;
}

std::string compatibility_folded(std::string_view text) {
    static const icu::Normalizer2* const normalizer = nfkc();
    if (!normalizer) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    const auto folded = normalizer->normalize(source, status);
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    folded.toUTF8String(out);
    return out;
}

// ---- running heads and feet ------------------------------------------------

// A page's header or footer: among the two highest or the two lowest lines
// of its page, and at about the same place on many pages with the same
// text (its digits aside: "Chapter 2: Options 17"), or with a number that
// runs with the page's ("3" on the third page, "4" on the fourth). Such a
// line is never a heading nor part of one, whatever its type.
constexpr std::size_t kRunningMinPages = 3;

// A number standing first or last on the line, apart from its words.
std::optional<long> edge_number(std::string_view text, bool last) {
    text = trim_white_space(text);
    std::size_t from = 0, to = text.size();
    if (last) {
        from = to;
        while (from > 0 && ascii_digit(text[from - 1])) --from;
        if (from > 0 && white_space_length_at(text, from - 1) == 0 && text[from - 1] != '|') return std::nullopt;
    } else {
        to = 0;
        while (to < text.size() && ascii_digit(text[to])) ++to;
        if (to < text.size() && white_space_length_at(text, to) == 0 && text[to] != '|') return std::nullopt;
    }
    if (to == from || to - from > 5) return std::nullopt;
    return std::stol(std::string(text.substr(from, to - from)));
}

std::vector<bool> running_lines(const std::vector<Line>& lines) {
    std::vector<bool> running(lines.size(), false);
    // The lines at each page's edges: in the two highest and the two lowest
    // rows (a head's title and its page number side by side are one row).
    std::map<int, std::vector<std::size_t>> by_page;
    for (std::size_t i = 0; i < lines.size(); ++i) by_page[lines[i].page].push_back(i);
    std::vector<bool> at_edge(lines.size(), false);
    std::vector<std::size_t> row_of;
    for (auto& [page, on] : by_page) {
        std::sort(on.begin(), on.end(), [&](std::size_t a, std::size_t b) { return lines[a].top < lines[b].top; });
        row_of.assign(on.size(), 0);
        double bottom = 0;
        for (std::size_t k = 0; k < on.size(); ++k) {
            const auto& line = lines[on[k]];
            if (k > 0) row_of[k] = row_of[k - 1] + (line.top >= bottom - 0.5 ? 1 : 0);
            bottom = k > 0 && row_of[k] == row_of[k - 1] ? std::max(bottom, line.bottom) : line.bottom;
        }
        const std::size_t rows = on.empty() ? 0 : row_of.back() + 1;
        for (std::size_t k = 0; k < on.size(); ++k) {
            if (row_of[k] < 2 || row_of[k] + 2 >= rows) at_edge[on[k]] = true;
        }
    }
    const std::size_t pages = by_page.size();
    const std::size_t enough = std::max<std::size_t>(kRunningMinPages, pages / 4);
    if (pages < kRunningMinPages) return running;
    // Where: the line's top, to 3 points; what: its text, digits aside.
    const auto place = [&](const Line& line) { return static_cast<long>(std::lround(line.top / 3)); };
    std::vector<std::string> keys(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!at_edge[i]) continue;
        for (const char c : text::fold_white_space(text::ascii_lower(lines[i].text))) {
            if (!ascii_digit(c)) keys[i] += c;
            else if (keys[i].empty() || keys[i].back() != '#') keys[i] += '#';
        }
    }
    // The pages each text is at each place on; the pages a number that
    // runs with the page (the same offset from it) is at each place on.
    std::map<std::pair<long, std::string>, std::set<int>> texts;
    std::map<std::tuple<long, bool, long>, std::set<int>> numbers;
    const auto each_number = [&](const Line& line, const auto& visit) {
        for (const bool last : {false, true}) {
            if (const auto number = edge_number(line.text, last)) visit(std::make_tuple(place(line), last, *number - line.page));
        }
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!at_edge[i]) continue;
        texts[{place(lines[i]), keys[i]}].insert(lines[i].page);
        each_number(lines[i], [&](const auto& key) { numbers[key].insert(lines[i].page); });
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!at_edge[i]) continue;
        bool repeated = texts[{place(lines[i]), keys[i]}].size() >= enough;
        each_number(lines[i], [&](const auto& key) { repeated = repeated || numbers[key].size() >= enough; });
        running[i] = repeated;
    }
    // The prose's type: the font and size most characters are set in.
    std::map<std::pair<std::string, double>, std::size_t> type_chars;
    for (const auto& line : lines) type_chars[{line.font, line.size}] += line.chars;
    const auto prose = std::max_element(type_chars.begin(), type_chars.end(),
                                        [](const auto& a, const auto& b) { return a.second < b.second; })->first;
    // A chapter's label ("Chapter 3", "Appendix B") at the head of each
    // chapter's first page repeats at one place on many pages, digits
    // aside, as a running head does; but it is set larger than the prose,
    // which no running head is, directly over a title set larger too: it
    // is the chapter's heading. A page's number set so is a number alone
    // and stays the page's.
    {
        const double prose_size = prose.second;
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            if (!running[i]) continue;
            const auto& line = lines[i];
            const auto& next = lines[i + 1];
            const auto label = trim_white_space(line.text);
            if (text::is_decimal_digits(label) || heading_key(label, false).empty() || !heading_key(label, true).empty()) continue;
            const double height = std::max(line.bottom - line.top, 1.0);
            if (line.size >= prose_size + 1 && next.size >= prose_size + 1 && next.page == line.page && next.top >= line.bottom - 1 &&
                next.top - line.bottom <= height * 2.5 && !running[i + 1]) {
                running[i] = false;
            }
        }
    }
    // A running head of two lines (the title and the page's number over the
    // chapter's name) changes its second line from chapter to chapter, and
    // a short chapter shows it on too few pages to tell by its text: a line
    // beside a running one at its page's edge, at the same place and in the
    // same type as on many pages, is the head's too, when it is set smaller
    // than the prose: a page's first line of text stands at the same place
    // on every page, and a heading at a page's head is never set smaller.
    std::map<std::tuple<long, std::string, double>, std::set<int>> types;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (at_edge[i]) types[{place(lines[i]), lines[i].font, lines[i].size}].insert(lines[i].page);
    }
    for (auto& [page, on] : by_page) {
        for (std::size_t k = 0; k < on.size(); ++k) {
            const auto i = on[k];
            if (running[i] || !at_edge[i] || lines[i].size > prose.second - 0.5) continue;
            const bool beside = std::any_of(on.begin(), on.end(), [&](std::size_t j) {
                return j != i && at_edge[j] && running[j] && std::abs(lines[j].top - lines[i].top) <= (lines[i].bottom - lines[i].top) * 2.5;
            });
            if (beside && types[{place(lines[i]), lines[i].font, lines[i].size}].size() >= enough) running[i] = true;
        }
    }
    return running;
}

// ---- headings at the outline's places --------------------------------------

// TeX writes its bookmarks with ASCII quotes (``Any'', `data'), which the
// page shows as “Any” and ‘data’.
std::string typographic_quotes(const std::string& title) {
    if (title.find('`') == std::string::npos) return title;
    std::string out;
    bool open_single = false;
    for (std::size_t i = 0; i < title.size(); ++i) {
        const bool pair = i + 1 < title.size() && title[i + 1] == title[i];
        if (title[i] == '`') {
            out += pair ? "\u201C" : "\u2018";
            open_single = open_single || !pair;
        } else if (title[i] == '\'' && pair) {
            out += "\u201D";
        } else if (title[i] == '\'' && open_single) {
            out += "\u2019";
            open_single = false;
        } else {
            out += title[i];
            continue;
        }
        if (pair) ++i;
    }
    return out;
}

// Two lines of one heading as one text: a word broken at the line's end
// ("Recipi-" over "ents") is whole again, other lines stay apart. The
// text keeps as many lines as it took, the break moved to its end.
std::string joined_heading(const std::string& first, const std::string& second) {
    const std::string_view head = trim_white_space(first);
    const std::string_view tail = trim_white_space(second);
    const bool broken = head.size() >= 2 && head.back() == '-' && std::isalpha(static_cast<unsigned char>(head[head.size() - 2])) &&
                        !tail.empty() && std::islower(static_cast<unsigned char>(tail.front()));
    if (!broken) return first + '\n' + second;
    std::string out(first, 0, static_cast<std::size_t>(head.data() + head.size() - 1 - first.data()));
    const auto breaks = static_cast<std::size_t>(std::count(second.begin(), second.end(), '\n'));
    return out + std::string(tail) + std::string(breaks + 1, '\n');
}

struct LineKeys {
    std::string whole;
    std::string bare;  // without its section number
};

struct PageSpan {
    std::size_t first = 0;
    std::size_t end = 0;  // one past the last
};

class OutlineMatcher {
public:
    OutlineMatcher(const std::vector<Line>& lines, std::vector<TextLine>& blocks, int pages)
        : lines_(lines), blocks_(blocks), claimed_(lines.size(), false), running_(running_lines(lines)),
          pages_(static_cast<std::size_t>(std::max(pages, 0))) {
        keys_.reserve(lines.size());
        for (const auto& line : lines) keys_.push_back({heading_key(line.text, false), heading_key(line.text, true)});
        std::vector<bool> seen(pages_.size(), false);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const auto page = static_cast<std::size_t>(lines[i].page);
            if (page >= pages_.size()) continue;
            if (!seen[page]) pages_[page].first = i;
            seen[page] = true;
            pages_[page].end = i + 1;
        }
    }

    void run(const std::vector<OutlineEntry>& entries, OutlineFigures& figures) {
        std::vector<std::optional<std::size_t>> found(entries.size());
        std::size_t after = 0;  // an entry that names no page is looked for past the previous heading
        for (std::size_t e = 0; e < entries.size(); ++e) {
            const auto& entry = entries[e];
            const LineKeys key{heading_key(entry.title, false), heading_key(entry.title, true)};
            if (key.whole.empty()) continue;
            found[e] = entry.page >= 0 ? find_at_place(entry, key) : find_after(after, key, entry.level, entry.title);
            if (found[e]) {
                after = *found[e];
                ++figures.headings;
            }
        }
        // An entry whose heading is not where it points still starts a
        // section there, titled by the entry: its text is never left to
        // the section before, nor to a wrong match further on.
        for (std::size_t e = 0; e < entries.size(); ++e) {
            if (found[e]) {
                ++figures.sections;
                continue;
            }
            const auto& entry = entries[e];
            if (entry.page < 0 || text::fold_white_space(entry.title).empty()) continue;
            const auto start = first_line_at(entry);
            if (!start || claimed_[*start]) continue;
            claimed_[*start] = true;
            blocks_[*start].level = entry.level;
            blocks_[*start].title = entry.title;
            ++figures.sections;
        }
    }

private:
    // Lines j.. that read as the entry's title, together: the number of
    // lines, or 0.
    std::size_t match_from(std::size_t j, const LineKeys& key, bool at_place) const {
        if (claimed_[j] || running_[j]) return 0;
        const auto equal = [&](const std::string& text) { return !text.empty() && (text == key.whole || text == key.bare); };
        const auto begins = [&](const std::string& text) {
            return !text.empty() && (key.whole.starts_with(text) || key.bare.starts_with(text));
        };
        for (const std::string* first : {&keys_[j].whole, &keys_[j].bare}) {
            std::string joined = *first;
            for (std::size_t n = 1; n <= kHeadingLines && j + n <= lines_.size(); ++n) {
                if (n > 1) {
                    const auto& line = lines_[j + n - 1];
                    const auto& previous = lines_[j + n - 2];
                    if (claimed_[j + n - 1] || running_[j + n - 1] || line.page != previous.page ||
                        line.top < previous.bottom - 1 ||
                        line.top - previous.bottom > std::max(previous.bottom - previous.top, 1.0) * 1.5) {
                        break;
                    }
                    joined += keys_[j + n - 1].whole;
                }
                if (equal(joined)) return n;
                if (!begins(joined)) break;
            }
        }
        // At the very place an entry points at, a heading may carry more
        // than the entry's title on its line (a reference page's topic and
        // its description, the topic often in the code font): taken only
        // when the line is not all code nor in the prose's own type, and the
        // title ends at a word's end.
        if (at_place && lines_[j].mono < lines_[j].chars && (lines_[j].heading_style || !lines_[j].body_type)) {
            const auto& line = lines_[j];
            for (const std::string* text : {&keys_[j].whole, &keys_[j].bare}) {
                if (text->size() > key.whole.size() && text->starts_with(key.whole) && title_ends_at_word(line.text, key.whole)) {
                    return 1;
                }
            }
        }
        return 0;
    }

    // Whether `above` stands where a line of the heading `line` would:
    // directly above it, in its font and size.
    static bool in_heading_place(const Line& above, const Line& line) {
        const double height = std::max(above.bottom - above.top, 1.0);
        return above.font == line.font && std::abs(above.size - line.size) < 0.5 && line.top >= above.bottom - 1 &&
               line.top - above.bottom <= height * 1.5;
    }

    // Whether the line's text, read as far as `key` goes (its number
    // dropped or not), stops at a word's end: no letter or digit follows.
    static bool title_ends_at_word(std::string_view text, std::string_view key) {
        for (const bool without_number : {false, true}) {
            std::string_view rest = text;
            if (without_number) {
                const auto after = after_number(text);
                if (!after) continue;
                rest = *after;
            }
            std::string read;
            text::Utf8Reader reader(rest);
            while (!reader.done() && read.size() < key.size()) {
                std::string one;
                text::append_utf8(one, reader.next());
                read += heading_key(one, false);
            }
            if (read != key) continue;
            if (reader.done()) return true;
            std::string next;
            text::append_utf8(next, reader.next());
            if (heading_key(next, false).empty()) return true;
        }
        return false;
    }

    std::size_t claim(std::size_t j, std::size_t n, int level, const std::string& title) {
        // A number set on its own line above the title ("Chapter 3", "2")
        // belongs to the heading when it stands in the heading's own place:
        // directly above, in the heading's type. A page number in the
        // page's header, a code listing's numbered last line, stay text.
        // A bare number at the very head of the page is the page's own,
        // even on a page too few others share to tell it running.
        if (j > 0 && !claimed_[j - 1] && !running_[j - 1] && lines_[j - 1].page == lines_[j].page &&
            !keys_[j - 1].whole.empty() && keys_[j - 1].bare.empty() && in_heading_place(lines_[j - 1], lines_[j]) &&
            !(text::is_decimal_digits(trim_white_space(lines_[j - 1].text)) && highest_on_page(j - 1))) {
            --j;
            ++n;
        }
        // The heading's lines become one block; the lines it took are
        // marked gone.
        std::string text;
        for (std::size_t i = j; i < j + n; ++i) {
            claimed_[i] = true;
            if (i > j) blocks_[i].level = kTakenLine;
            text = i > j ? joined_heading(text, blocks_[i].text) : blocks_[i].text;
        }
        auto named = outline_wording(text, title);
        const auto breaks = newlines(named);
        blocks_[j].text = std::move(named) + std::string(n - 1 - std::min(n - 1, breaks), '\n');
        blocks_[j].level = level;
        return j;
    }

    bool highest_on_page(std::size_t j) const {
        const auto& span = pages_[static_cast<std::size_t>(lines_[j].page)];
        for (std::size_t i = span.first; i < span.end; ++i) {
            if (lines_[i].top < lines_[j].top - 0.5) return false;
        }
        return true;
    }

    static std::size_t newlines(std::string_view text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

    // The entry's own title names the section where it reads as the page's
    // heading, its number aside: it keeps the spaces, letters and breaks the
    // text layer loses or adds ("1Installing", a word broken over two
    // lines, a ligature, a logo's small capitals). The number is the one
    // the page shows ("1 Introduction" for "Introduction", "Appendix A A
    // sample session" for texinfo's "A A sample session"). A heading that
    // holds more than its entry (a reference page's topic and its
    // description) keeps its own wording.
    static std::string outline_wording(const std::string& text, const std::string& tex_title) {
        const std::string whole_title = typographic_quotes(tex_title);
        if (heading_key(text, false) == heading_key(whole_title, false)) return whole_title;
        if (heading_key(text, true) != heading_key(whole_title, true)) return text;
        const auto rest = after_number(text);
        const std::string title(after_number(whole_title).value_or(whole_title));
        if (!rest || rest->empty() || title.empty()) return whole_title;
        const std::string_view number(text.data(), static_cast<std::size_t>(rest->data() - text.data()));
        const bool apart = !number.empty() && white_space_length_at(number, number.size() - 1) > 0;
        std::string out = text::fold_white_space(number);
        if (apart && !out.empty()) out += ' ';
        return out + title;
    }

    std::optional<std::size_t> find_at_place(const OutlineEntry& entry, const LineKeys& key) {
        const auto page = static_cast<std::size_t>(entry.page);
        if (page >= pages_.size()) return std::nullopt;
        const auto try_span = [&](std::size_t from, std::size_t end, bool at_place) -> std::optional<std::size_t> {
            for (std::size_t j = from; j < end; ++j) {
                const bool close_to_place = at_place && entry.top &&
                                            lines_[j].top - *entry.top <= std::max(lines_[j].bottom - lines_[j].top, 1.0) * 3;
                if (const auto n = match_from(j, key, close_to_place)) return claim(j, n, entry.level, entry.title);
            }
            return std::nullopt;
        };
        const auto span = pages_[page];
        std::size_t from = span.first;
        if (entry.top) {
            while (from < span.end && lines_[from].bottom < *entry.top - kDestinationSlack) ++from;
            // Lines are in reading order, not always top to bottom: the
            // place is where the first line below it is read.
        }
        if (span.end > span.first) {
            if (auto hit = try_span(from, span.end, true)) return hit;
        }
        for (std::size_t next = page + 1; next < pages_.size(); ++next) {
            if (pages_[next].end == pages_[next].first) continue;
            return try_span(pages_[next].first, std::min(pages_[next].end, pages_[next].first + kNextPageLines), false);
        }
        return std::nullopt;
    }

    std::optional<std::size_t> find_after(std::size_t after, const LineKeys& key, int level, const std::string& title) {
        const std::size_t end = std::min(lines_.size(), after + kUnplacedSearchLines);
        for (std::size_t j = after; j < end; ++j) {
            if (const auto n = match_from(j, key, false)) return claim(j, n, level, title);
        }
        return std::nullopt;
    }

    std::optional<std::size_t> first_line_at(const OutlineEntry& entry) const {
        // On a page read column by column, the place is in the column the
        // entry points into: its first line there below the place.
        if (entry.top && entry.left && static_cast<std::size_t>(entry.page) < pages_.size()) {
            const auto span = pages_[static_cast<std::size_t>(entry.page)];
            for (std::size_t j = span.first; j < span.end; ++j) {
                const auto& line = lines_[j];
                if (line.bottom < *entry.top - kDestinationSlack / 2 || blocks_[j].level == kTakenLine || running_[j]) continue;
                if (*entry.left >= line.left - kDestinationSlack && *entry.left <= line.right) return j;
            }
        }
        for (std::size_t page = static_cast<std::size_t>(entry.page); page < pages_.size(); ++page) {
            const auto span = pages_[page];
            for (std::size_t j = span.first; j < span.end; ++j) {
                if (page == static_cast<std::size_t>(entry.page) && entry.top && lines_[j].bottom < *entry.top - kDestinationSlack / 2) {
                    continue;
                }
                if (blocks_[j].level == kTakenLine || running_[j]) continue;
                return j;
            }
        }
        return std::nullopt;
    }

    const std::vector<Line>& lines_;
    std::vector<TextLine>& blocks_;
    std::vector<LineKeys> keys_;
    std::vector<bool> claimed_;
    std::vector<bool> running_;  // a page's header or footer
    std::vector<PageSpan> pages_;
};

// ---- headings by their type ------------------------------------------------

struct BodyType {
    std::string font;
    double size = 0;
};

// The prose's type: the font and size that most characters of lines not
// set in a code font are in. Code can fill most of a page, so it never
// decides what the text's size is.
std::optional<BodyType> body_type(const std::vector<Line>& lines) {
    std::map<std::pair<std::string, double>, std::size_t> counts;
    for (const auto& line : lines) {
        if (line.size > 0 && is_prose(line)) counts[{line.font, line.size}] += line.chars;
    }
    if (counts.empty()) {
        for (const auto& line : lines) {
            if (line.size > 0) counts[{line.font, line.size}] += line.chars;
        }
    }
    if (counts.empty()) return std::nullopt;
    const auto most = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    return BodyType{most->first.first, most->first.second};
}

// Pages of a printed table of contents: a third of their lines or more
// lead to a page number. Their bold and larger lines are entries, not
// headings.
std::set<int> contents_pages(const std::vector<Line>& lines) {
    std::map<int, std::pair<std::size_t, std::size_t>> counts;  // page -> contents lines, lines
    for (const auto& line : lines) {
        auto& [entries, all] = counts[line.page];
        ++all;
        if (reads_as_contents_line(line.text)) ++entries;
    }
    std::set<int> out;
    for (const auto& [page, count] : counts) {
        if (count.first >= 3 && count.first * 3 >= count.second) out.insert(page);
    }
    return out;
}

// A figure's or a table's caption ("Figure 2-6: Mirror images", "Table 3.",
// "图 1"), set in bold as often as not.
bool is_caption(std::string_view text) {
    text = trim_white_space(text);
    for (const std::string_view word : {"figure", "fig.", "table", "listing", "example", "\xE5\x9B\xBE", "\xE8\xA1\xA8"}) {
        if (text.size() <= word.size() || !text::equals_ignoring_ascii_case(text.substr(0, word.size()), word)) continue;
        const auto rest = trim_white_space(text.substr(word.size()));
        if (!rest.empty() && ascii_digit(rest.front())) return true;
    }
    return false;
}

// Headings that papers set at the text's size without a font of their own
// for them: IEEEtran's sections in small capitals ("III. INSTALLING
// SOFTWARE"), REVTeX's in bold capitals and its subsections in bold, all
// centered over their column; IEEEtran's subsections in italics after a
// letter ("A. Terminology"), at the column's left. The signs, together: a
// short line standing apart from the text above, directly over a line of
// prose, no sentence's end at its end, mostly letters, and either centered
// over the prose below it (half an em either way) and all capitals or all
// bold, or numbered by a capital letter and all italic or bold, after a
// section found so. Each sign alone also means something ordinary: a
// centered line of capitals is a notice, a title page's name or a table's
// head (a table's cells stand over no prose at their middle), a centered
// line in italics a displayed formula (so italics alone never count when
// centered), a line starting "A. " an initial ("A. Writer" on a title
// page, before any section: kept), a short bold line a term. A line
// wrapped off such a heading, directly below it, centered and in its type,
// is its second line.
void mark_display_headings(const std::vector<Line>& lines, const std::vector<TypesetLine>& typeset, std::vector<int>& levels,
                           const BodyType& body, double apart_gap) {
    const auto letters = [](std::string_view text, std::size_t& upper, std::size_t& lower, std::size_t& others) {
        upper = lower = others = 0;
        for (text::Utf8Reader reader(text); !reader.done();) {
            const char32_t c = reader.next();
            if (u_isupper(static_cast<UChar32>(c))) ++upper;
            else if (u_islower(static_cast<UChar32>(c))) ++lower;
            else if (!u_isspace(static_cast<UChar32>(c))) ++others;
        }
    };
    const double em = std::max(body.size, 1.0);
    // The prose line the heading stands over: the next line,
    // unless it is the heading's own second line; no further from it than
    // the heading from the text above (a heading stands nearer its own text).
    const auto prose_below = [&](std::size_t i) -> std::optional<std::size_t> {
        const bool first = i == 0 || lines[i - 1].page != lines[i].page || lines[i].top < lines[i - 1].bottom - 1;
        const double above = first ? 1e9 : lines[i].top - lines[i - 1].bottom;
        for (std::size_t j = i + 1; j < lines.size() && j <= i + 2; ++j) {
            if (lines[j].page != lines[i].page || lines[j].top < lines[j - 1].bottom - 1 ||
                lines[j].top - lines[j - 1].bottom > std::max(apart_gap * 2, above)) {
                return std::nullopt;
            }
            // A heading's second line in the prose's own type stands within
            // its first, an em in on each side.
            const bool within = lines[j].left > lines[i].left + em && lines[j].right < lines[i].right - em;
            if (lines[j].body_type && !within) return j;
        }
        return std::nullopt;
    };
    // Centered over the column the prose below fills: its first two lines'
    // stretch (the first may be set in).
    const auto centered_over = [&](const Line& line, std::size_t below) {
        double left = lines[below].left, right = lines[below].right;
        if (below + 1 < lines.size() && lines[below + 1].page == line.page && lines[below + 1].body_type) {
            left = std::min(left, lines[below + 1].left);
            right = std::max(right, lines[below + 1].right);
        }
        return line.left > left + em && line.right < right - em && std::abs((line.left + line.right) / 2 - (left + right) / 2) <= em * 0.5;
    };
    // A heading's first line wrapped over two may fill its column; its
    // second, directly below in its type and centered under it, is centered.
    const auto wrapped_over = [&](std::size_t i, std::size_t below) {
        if (i + 1 >= below) return false;
        const auto& line = lines[i];
        const auto& next = lines[i + 1];
        return next.font == line.font && std::abs(next.size - line.size) < 0.5 && next.top >= line.bottom - 1 &&
               next.top - line.bottom <= std::max(line.bottom - line.top, 1.0) &&
               std::abs((line.left + line.right) / 2 - (next.left + next.right) / 2) <= em * 0.5 && centered_over(next, below);
    };
    int top = 0;  // the level of the paper's title, when set larger
    int section = 0;  // the level sections so found take; 0 before the first
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (levels[i] > 0) {
            if (section == 0) top = std::max(top, levels[i]);
            continue;
        }
        const auto& line = lines[i];
        const auto& type = typeset[i];
        const auto trimmed = trim_white_space(line.text);
        // A centered line over a shorter one reads as a term: a term
        // stands at the margin, which the rules below look at.
        if (type.code || type.excluded || line.chars < 3 || line.chars > 80 || trimmed.empty() ||
            std::string_view(",;.:").find(trimmed.back()) != std::string_view::npos || reads_as_contents_line(line.text)) {
            continue;
        }
        std::size_t upper = 0, lower = 0, others = 0;
        letters(trimmed, upper, lower, others);
        if ((upper + lower) * 10 < line.chars * 6) continue;
        const bool bold = line.bold * 10 >= line.chars * 9;
        const bool italic = line.italic * 10 >= line.chars * 9;
        // The second line of a heading wrapped over two.
        if (i > 0 && levels[i - 1] > 0 && typeset[i - 1].apart && !type.apart && line.font == lines[i - 1].font &&
            std::abs(line.size - lines[i - 1].size) < 0.5 && line.page == lines[i - 1].page &&
            line.top - lines[i - 1].bottom <= std::max(lines[i - 1].bottom - lines[i - 1].top, 1.0)) {
            const auto& first = lines[i - 1];
            if (std::abs((line.left + line.right) / 2 - (first.left + first.right) / 2) <= em * 0.5 && prose_below(i - 1) &&
                (lower == 0 || bold)) {
                levels[i] = levels[i - 1];
            }
            continue;
        }
        if (!type.apart) continue;
        const auto below = prose_below(i);
        if (!below) continue;
        const bool capitals = lower == 0 && upper >= 3;
        if ((centered_over(line, *below) || wrapped_over(i, *below)) && (capitals || bold)) {
            if (section == 0) section = std::min(top + 1, kDeepestHeading);
            levels[i] = capitals ? section : std::min(section + 1, kDeepestHeading);
            continue;
        }
        const bool lettered = trimmed.size() > 3 && ascii_upper(trimmed[0]) && trimmed[1] == '.' && trimmed[2] == ' ' &&
                              ascii_upper(trimmed[3]);
        if (section > 0 && lettered && !type.term && (italic || bold) && line.left <= lines[*below].left + 1) {
            levels[i] = std::min(section + 1, kDeepestHeading);
        }
    }
}

// Each line's heading level by its type (font_headings.hpp), from what the
// page shows of it: its font and size, the space above it, whether the line
// below starts further in (a definition's term), and whether it is a page's
// running head or foot, a line of a contents page or a caption. Marks the
// lines set in the prose's type, and those set as a heading.
std::vector<int> type_levels(std::vector<Line>& lines, const BodyType& body) {
    // The usual distance from one line of prose to the next on a page.
    std::map<double, std::size_t> gaps;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].page == lines[i - 1].page && lines[i].font == body.font && lines[i - 1].font == body.font) {
            const double gap = lines[i].top - lines[i - 1].bottom;
            if (gap >= 0) ++gaps[half_points(gap)];
        }
    }
    const double usual_gap = gaps.empty() ? body.size * 0.3
                                          : std::max_element(gaps.begin(), gaps.end(), [](const auto& a, const auto& b) {
                                                return a.second < b.second;
                                            })->first;
    const double apart_gap = usual_gap + body.size * 0.5;
    // The text's left margin: a line that starts there over text set
    // further in is a section's name (a manual page's "OPTIONS"), one set in
    // from it a definition's term (its "-r").
    double margin = 0;
    bool any = false;
    for (const auto& line : lines) {
        if (!is_prose(line) || line.chars == 0) continue;
        margin = any ? std::min(margin, line.left) : line.left;
        any = true;
    }
    const auto running = running_lines(lines);
    const auto contents = contents_pages(lines);
    std::vector<TypesetLine> typeset(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto& line = lines[i];
        line.body_type = line.font == body.font && std::abs(line.size - body.size) < 0.5;
        const bool first_on_page = i == 0 || lines[i - 1].page != line.page;
        const bool last_on_page = i + 1 == lines.size() || lines[i + 1].page != line.page;
        auto& out = typeset[i];
        out.text = line.text;
        out.size = line.size;
        out.font = line.font;
        out.bold = line.chars > 0 && line.bold * 10 >= line.chars * 9;
        out.code = !is_prose(line) || !has_word_character(line.text) || line.chars == 0;
        // The first line of a column stands apart as the first of a page does.
        out.apart = first_on_page || line.top - lines[i - 1].bottom > apart_gap || line.top < lines[i - 1].top;
        // A line at the head of a column's own margin is no term.
        const double line_margin = std::max(margin, line.column + 1);
        out.term = !last_on_page && line.left > line_margin + 1 && lines[i + 1].top >= line.bottom - 1 &&
                   lines[i + 1].top - line.bottom <= apart_gap &&
                   lines[i + 1].left >= line.left + std::max(body.size, 1.0) * 1.5;
        out.excluded = running[i] || contents.count(line.page) > 0 || is_caption(line.text);
    }
    auto levels = typeset_heading_levels(typeset);
    mark_display_headings(lines, typeset, levels, body, apart_gap);
    for (std::size_t i = 0; i < lines.size(); ++i) lines[i].heading_style = levels[i] > 0;
    return levels;
}

void mark_heading_styles(std::vector<Line>& lines, const BodyType& body) { type_levels(lines, body); }

void mark_by_type(std::vector<Line>& lines, std::vector<TextLine>& blocks) {
    const auto body = body_type(lines);
    if (!body) return;
    const auto levels = type_levels(lines, *body);
    for (std::size_t i = 0; i < lines.size(); ++i) blocks[i].level = levels[i];
    // A heading set over two lines is one heading; so is a chapter's number
    // set on a line of its own ("Chapter 1", "3") over its title, whatever
    // the title's size. A number alone at the very head of its page is the
    // page's number and no heading, though set in the heading's type and
    // too few pages share it to tell it running, as where an outline names
    // the title; a chapter's bare number set highest on its page is told
    // from it by nothing, and stays text too.
    std::map<int, double> page_tops;
    for (const auto& line : lines) {
        const auto [at, added] = page_tops.emplace(line.page, line.top);
        if (!added) at->second = std::min(at->second, line.top);
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i].level > 0 && text::is_decimal_digits(trim_white_space(lines[i].text)) && lines[i].top <= page_tops[lines[i].page] + 0.5) {
            blocks[i].level = 0;
        }
    }
    for (std::size_t i = blocks.size(); i-- > 1;) {
        if (blocks[i].level <= 0 || blocks[i - 1].level <= 0 || !blocks[i - 1].title.empty()) continue;
        const auto& line = lines[i];
        const auto& previous = lines[i - 1];
        const bool below = line.top >= previous.bottom - 1 &&
                           line.top - previous.bottom <= std::max(previous.bottom - previous.top, 1.0) * 2;
        const bool beside = std::abs(line.top - previous.top) < 2 && line.left > previous.right;
        if (heading_key(blocks[i - 1].text, true).empty() && line.page == previous.page && (below || beside)) {
            blocks[i - 1].text += ' ' + blocks[i].text;
            blocks[i - 1].level = std::min(blocks[i - 1].level, blocks[i].level);
            blocks[i].level = kTakenLine;
            continue;
        }
        if (blocks[i - 1].level != blocks[i].level) continue;
        // The second line stands below the first, not at the head of the
        // next column.
        if (line.page != previous.page || line.size != previous.size || line.top < previous.bottom - 1 ||
            line.top - previous.bottom > std::max(previous.bottom - previous.top, 1.0) ||
            blocks[i - 1].text.size() + blocks[i].text.size() >= kFontHeadingMaxChars) {
            continue;
        }
        blocks[i - 1].text = joined_heading(blocks[i - 1].text, blocks[i].text);
        blocks[i].level = kTakenLine;
    }
}

// No section runs on past kLongestSection characters: where the type shows
// no heading for that long (a document set in one font throughout), the
// section is cut at the next page's head, the piece named by its section
// and its page.
void cut_long_sections(const std::vector<Line>& lines, std::vector<TextLine>& blocks, std::string_view untitled) {
    std::string title(untitled);
    int level = 1;
    std::size_t length = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        auto& block = blocks[i];
        if (block.level == kTakenLine) continue;
        if (block.level > 0) {
            title = block.title.empty() ? text::fold_white_space(block.text) : block.title;
            level = block.level;
            length = block.title.empty() ? 0 : block.text.size();
            continue;
        }
        if (length >= kLongestSection && i > 0 && lines[i].page != lines[i - 1].page) {
            block.level = level;
            block.title = title + " (p. " + std::to_string(lines[i].page + 1) + ")";
            length = 0;
        }
        length += block.text.size() + 1;
    }
}

}  // namespace

std::string heading_key(std::string_view text, bool without_number) {
    if (without_number) {
        const auto rest = after_number(text);
        if (!rest) return heading_key(text, false);
        text = *rest;
    }
    return text::normalized_title(compatibility_folded(text));
}

std::vector<TextLine> heading_lines(std::string_view bytes, std::string_view untitled, OutlineFigures* figures) {
    std::vector<Line> lines;
    long last_line_number = -1;
    const auto pdf = read_pdf_text(bytes, kOutlineEntryLimit, [&](int page, std::vector<PageWord>& words, bool turned) {
        const std::size_t first = lines.size();
        drop_line_numbers(words, last_line_number);
        const auto gutters = page_gutters(words);
        page_lines(words, gutters, page, lines);
        if (turned) {
            std::stable_sort(lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end(),
                             [](const Line& a, const Line& b) { return a.top < b.top; });
        }
        read_in_columns(lines, first, gutters);
        rejoin_pieces(lines, first);
    });
    const int pages = pdf.pages;
    if (pages > 0 && std::none_of(lines.begin(), lines.end(), [](const Line& line) { return has_word_character(line.text); })) {
        throw DocumentTextError("the PDF has no text layer", DocumentTextError::Cause::NoTextLayer);
    }
    std::vector<TextLine> blocks;
    blocks.reserve(lines.size());
    for (const auto& line : lines) blocks.push_back({line.text, 0, {}});

    const auto& entries = pdf.outline;
    OutlineFigures counted;
    if (!entries.empty()) {
        if (const auto body = body_type(lines)) mark_heading_styles(lines, *body);
        counted.entries = entries.size();
        OutlineMatcher(lines, blocks, pages).run(entries, counted);
    } else {
        mark_by_type(lines, blocks);
    }
    // A page's running head or foot ("Page 3 of 32", a title and the page's
    // number) is the page's furniture, not its text.
    const auto running = running_lines(lines);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (running[i] && blocks[i].level == 0 && blocks[i].title.empty()) blocks[i].level = kTakenLine;
    }
    cut_long_sections(lines, blocks, untitled);
    blocks.erase(std::remove_if(blocks.begin(), blocks.end(), [](const TextLine& block) { return block.level == kTakenLine; }),
                 blocks.end());
    if (figures) *figures = counted;
    return blocks;
}

}  // namespace qorva::pdf

