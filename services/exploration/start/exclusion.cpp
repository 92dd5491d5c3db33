/*
 * Works out which outline nodes to leave out, from flags on the nodes, ids given by the caller and
 * free-text notes. Notes are lowercased and cut into sentences; the titles standing next to an
 * exclusion keyword are gathered in two sets shared by all sentences, one for every mention and
 * one for clearly marked mentions. After the last sentence, titles that are merely part of a
 * longer mentioned title are dropped, and what remains is widened to all descendants. Titles and
 * notes must go through the same lowercasing, since the comparison is byte by byte. A separate
 * reader at the end turns an analysis result from JSON into its type.
 */
#include "services/exploration/start/exclusion.hpp"

#include <algorithm>
#include <array>
#include <clocale>
#include <cwctype>
#include <locale.h>

#include "services/exploration/ir/text_rules.hpp"
#include "core/text.hpp"

namespace qorva::exploration {
namespace {

// The order matters: the two constants below address a group by position, so a keyword added or
// moved before or within that group means adjusting them.
constexpr std::array<std::string_view, 25> kKeywords{
    "忽略", "排除", "跳过", "略过", "不探索", "不要探索", "不用探索", "无需探索", "不包含", "不包括", "剔除", "不覆盖",
    "不要生成", "不需要生成", "不生成", "不用生成", "无需生成", "别生成", "不要输出", "不输出", "不用输出", "无需输出",
    "ignore", "exclude", "skip"};
// Half-open range: indexes 12 to 21 are the "do not generate" and "do not output" phrases, which
// may also stand after the title they concern.
constexpr std::size_t kGenerateGroupBegin = 12;
constexpr std::size_t kGenerateGroupEnd = 22;
constexpr std::array<std::string_view, 10> kNegations{"不要", "无需", "不需要", "不", "别", "不用", "不能", "not", "don't", "no"};
// Commas and the plain "." are not separators, so "skip login, payment" stays one sentence and
// names both titles, and "v1.2" is not cut.
constexpr std::array<std::string_view, 8> kSeparators{"\n", "!", ";", "?", "！", "；", "？", "。"};
constexpr std::array<std::string_view, 6> kLevelWords{"模块", "功能", "场景", "module", "feature", "scenario"};
constexpr std::array<std::string_view, 5> kOpeningMarks{"“", "「", "\"", "'", "‘"};

std::string lowered_title(const docs_store::OutlineNode& node) { return unicode_lower(trimmed(node.title)); }

bool starts_with_any(std::string_view text, const auto& words) {
    for (auto word : words) {
        if (text.size() >= word.size() && text.substr(0, word.size()) == word) return true;
    }
    return false;
}

bool ends_with_any(std::string_view text, const auto& words) {
    for (auto word : words) {
        if (text.size() >= word.size() && text.substr(text.size() - word.size()) == word) return true;
    }
    return false;
}

// Drops leading white space alone. `trimmed` returns a view into the same text, so the distance
// between the two data pointers is the number of bytes to skip.
std::string_view trim_start(std::string_view text) {
    const std::string_view t = trimmed(text);
    return t.empty() ? t : text.substr(static_cast<std::size_t>(t.data() - text.data()));
}

std::string_view trim_end(std::string_view text) {
    const std::string_view t = trimmed(text);
    return text.substr(0, t.empty() ? 0 : static_cast<std::size_t>(t.data() - text.data()) + t.size());
}

// The scan moves by bytes, which works for the wide marks too, since a UTF-8 character cannot
// match in the middle of another. The rest is appended even when empty: "a;b;" gives "a", "b" and
// "".
std::vector<std::string_view> split_sentences(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t length = 0;
        for (auto separator : kSeparators) {
            if (text.substr(i, separator.size()) == separator) {
                length = separator.size();
                break;
            }
        }
        if (length) {
            out.push_back(text.substr(start, i - start));
            i += length;
            start = i;
        } else {
            ++i;
        }
    }
    out.push_back(text.substr(start));
    return out;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
    // Created once and kept, so the result does not depend on the locale of the process. If it
    // cannot be created, only A to Z are lowered.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    std::string out;
    out.reserve(text.size());
    text::Utf8Reader reader(text);
    while (!reader.done()) {
        char32_t c = reader.next();
        if (utf8 != static_cast<locale_t>(nullptr)) {
            c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8));
        } else if (c >= 'A' && c <= 'Z') {
            c = c - 'A' + 'a';
        }
        text::append_utf8(out, c);
    }
    return out;
}

// A node whose change_kind is "removed" is treated like one with the excluded flag set.
std::vector<std::int64_t> list_excluded_or_removed_nodes(const OutlineNodes& nodes) {
    std::vector<std::int64_t> ids;
    for (const auto& node : nodes) {
        if (node.excluded || node.change_kind == "removed") ids.push_back(node.id);
    }
    return ids;
}

// Walks the tree with a stack instead of recursion. Ids without a node are dropped, and the failed
// insert of a known id ends both duplicates and parent loops. With 2 under 1 and 3 under 2, the
// input 1 gives 1, 2 and 3.
ExcludedIds expand_with_descendants(const OutlineNodes& nodes, const std::vector<std::int64_t>& ids) {
    ExcludedIds result;
    std::vector<std::int64_t> stack(ids.rbegin(), ids.rend());
    while (!stack.empty()) {
        const std::int64_t id = stack.back();
        stack.pop_back();
        const bool exists = std::any_of(nodes.begin(), nodes.end(), [&](const auto& node) { return node.id == id; });
        if (!exists || !result.insert(id).second) continue;
        for (const auto& node : nodes) {
            if (node.parent_id == id) stack.push_back(node.id);
        }
    }
    return result;
}

void match_node_titles_in_text(const OutlineNodes& nodes, std::string_view span, ExcludedIds& named, ExcludedIds& explicit_ids) {
    for (const auto& node : nodes) {
        if (node.change_kind == "removed") continue;
        const std::string needle = lowered_title(node);
        // A title of one character would match inside unrelated words. The limit also bars an
        // empty title, which would be found at every position without moving `from`, so the loop
        // would not end.
        if (char_count(needle) < 2) continue;
        std::size_t from = 0;
        while (true) {
            const auto at = span.find(needle, from);
            if (at == std::string_view::npos) break;
            named.insert(node.id);
            const std::string_view after = trim_start(span.substr(at + needle.size()));
            const std::string_view before = trim_end(span.substr(0, at));
            // A level word right after the title or an opening quotation mark right before it
            // shows that this very node is meant: in "skip login module" the title "login" becomes
            // explicit.
            if (starts_with_any(after, kLevelWords) || ends_with_any(before, kOpeningMarks)) explicit_ids.insert(node.id);
            from = at + needle.size();
        }
    }
}

// Each keyword governs the text from its end to the start of the next keyword, or to the end of
// the sentence.
void match_exclusion_phrases(const OutlineNodes& nodes, std::string_view sentence, ExcludedIds& named, ExcludedIds& explicit_ids) {
    struct Occurrence {
        std::size_t start;
        std::size_t keyword;
    };
    std::vector<Occurrence> occurrences;
    for (std::size_t k = 0; k < kKeywords.size(); ++k) {
        std::size_t from = 0;
        while (true) {
            const auto at = sentence.find(kKeywords[k], from);
            if (at == std::string_view::npos) break;
            occurrences.push_back({at, k});
            from = at + kKeywords[k].size();
        }
    }
    // The occurrences were gathered keyword by keyword; the spans below need them in text order.
    std::stable_sort(occurrences.begin(), occurrences.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    for (std::size_t i = 0; i < occurrences.size(); ++i) {
        const auto& occurrence = occurrences[i];
        const std::size_t end = occurrence.start + kKeywords[occurrence.keyword].size();
        // A negation directly before the keyword reverses it, so nothing is taken from its span.
        // The keyword still bounds its neighbour: in "skip login, don't skip payment" the first
        // span ends at the second "skip", and just "login" is named.
        if (occurrence.start > 0 && ends_with_any(trim_end(sentence.substr(0, occurrence.start)), kNegations)) continue;
        const std::size_t next = i + 1 < occurrences.size() ? occurrences[i + 1].start : sentence.size();
        // Overlapping keywords leave an empty span.
        if (next > end) match_node_titles_in_text(nodes, sentence.substr(end, next - end), named, explicit_ids);
        // These phrases can follow their object, so the text before them is searched as well: in
        // "登录模块不生成" the title "登录" stands before the keyword, and "模块" makes it explicit.
        if (occurrence.keyword >= kGenerateGroupBegin && occurrence.keyword < kGenerateGroupEnd) {
            const std::size_t previous =
                i == 0 ? 0 : occurrences[i - 1].start + kKeywords[occurrences[i - 1].keyword].size();
            // With overlapping keywords the start can lie before the previous end; without this
            // test the unsigned subtraction would wrap to a huge length.
            if (occurrence.start > previous) {
                match_node_titles_in_text(nodes, sentence.substr(previous, occurrence.start - previous), named, explicit_ids);
            }
        }
    }
}

// Decides whether one mention stands for itself. "skip login history" matches both "login" and
// "login history"; the shorter is dropped because the longer contains it. An explicit mention is
// kept regardless, and nodes with equal titles do not displace each other.
bool keep_most_specific_mentions(const OutlineNodes& nodes, const ExcludedIds& named, const ExcludedIds& explicit_ids,
                                 std::int64_t id) {
    const auto node = std::find_if(nodes.begin(), nodes.end(), [&](const auto& n) { return n.id == id; });
    if (node == nodes.end()) return false;
    const std::string key = lowered_title(*node);
    if (key.empty()) return false;
    if (explicit_ids.count(id)) return true;
    const std::size_t length = char_count(key);
    for (const auto other_id : named) {
        if (other_id == id) continue;
        const auto other = std::find_if(nodes.begin(), nodes.end(), [&](const auto& n) { return n.id == other_id; });
        if (other == nodes.end()) continue;
        const std::string other_key = lowered_title(*other);
        if (char_count(other_key) > length && other_key.find(key) != std::string::npos) return false;
    }
    return true;
}

ExcludedIds find_excluded_nodes_in_notes(const OutlineNodes& nodes, std::string_view notes) {
    const std::string lowered = unicode_lower(notes);
    ExcludedIds named;
    ExcludedIds explicit_ids;
    for (const auto sentence : split_sentences(lowered)) match_exclusion_phrases(nodes, sentence, named, explicit_ids);
    std::vector<std::int64_t> kept;
    // Filtering comes before the widening, so the descendants of a dropped title are not pulled in
    // through it.
    for (const auto id : named) {
        if (keep_most_specific_mentions(nodes, named, explicit_ids, id)) kept.push_back(id);
    }
    return expand_with_descendants(nodes, kept);
}

// Here `explicit_ids` are ids chosen by the caller, not the marked mentions found in notes. Notes
// can add nodes but not take any out, and their result is already widened, so a plain insert is
// enough.
ExcludedIds collect_excluded_node_ids(const OutlineNodes& nodes, const std::vector<std::int64_t>& explicit_ids,
                                      const std::optional<std::string>& notes) {
    std::vector<std::int64_t> ids = list_excluded_or_removed_nodes(nodes);
    ids.insert(ids.end(), explicit_ids.begin(), explicit_ids.end());
    ExcludedIds set = expand_with_descendants(nodes, ids);
    if (notes) {
        for (const auto id : find_excluded_nodes_in_notes(nodes, *notes)) set.insert(id);
    }
    return set;
}

InterventionAnalysisShell read_intervention_analysis(const Json& value) {
    const RecordReader reader(value, "InterventionAnalysisShell");
    InterventionAnalysisShell shell;
    if (const Json* rules = reader.find("rules")) shell.rules = json_array_as<std::string>(*rules, reader.member_path("rules"));
    if (const Json* targets = reader.find("ignoredTargets")) {
        const std::string at = reader.member_path("ignoredTargets");
        // Checked by hand because the items are read one at a time, so that an error can carry the
        // index of its item, such as "[2]". A target needs a title, while its node id may be
        // absent.
        if (!targets->is_array()) qorva::detail::throw_type(at, *targets, "a sequence");
        for (std::size_t i = 0; i < targets->size(); ++i) {
            const RecordReader target(( *targets)[i], "IgnoredTarget", at + "[" + std::to_string(i) + "]");
            IgnoredTarget item;
            item.node_id = target.optional<std::int64_t>("nodeId");
            item.title = target.required<std::string>("title");
            if (const Json* scope = target.find("scope")) item.scope = deserialize_ignore_scope(*scope, target.member_path("scope"));
            shell.ignored_targets.push_back(std::move(item));
        }
    }
    return shell;
}

}  // namespace qorva::exploration
