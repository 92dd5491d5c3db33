/*
 * Turns a listing query into one page of requirement items. The query texts are first brought to
 * comparable forms: ids to numbers, the keyword to lower case, the scope to a number where it
 * reads as one. The material is then asked for with a short wait, and if it is not ready the
 * answer carries progress instead of items. Otherwise the items are filtered, sorted and cut to
 * the page, and copied into views only at the end.
 */
#include "services/requirements/requirement_list.hpp"

#include <algorithm>
#include <chrono>
#include <charconv>
#include <clocale>
#include <cwctype>

#include <locale.h>
#include <wctype.h>

#include "core/text.hpp"

namespace qorva {
namespace {

constexpr std::uint64_t kDefaultPageSize = 50;
// How long a request waits for a reading that answers before it answers
// how far the reading is.
constexpr std::chrono::milliseconds kReadingPatience{300};
// A larger request is clamped to this, not refused.
constexpr std::uint64_t kMaxPageSize = 200;

// Decimal with an optional sign, digits only, nothing around it.
std::optional<std::int64_t> parse_signed(std::string_view text) {
    // from_chars takes a minus sign but no plus, so a leading plus is dropped first; a lone "+"
    // then counts as empty.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up: "12a" gives nothing, and so does a number too large for 64
    // bits.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (text.front() == '-' && text.size() == 1) return std::nullopt;
    return value;
}

// Unicode lower-casing by the C library's UTF-8 character tables, which
// hold the simple case mapping of every script; ASCII only when the
// process cannot load them.
char32_t lower_scalar(char32_t c) {
    // Loaded once, on the first call, and kept for the life of the process.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8 != static_cast<locale_t>(0)) return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8));
    return c >= U'A' && c <= U'Z' ? c + 32 : c;
}

// Works on whole code points, not bytes, so the result may differ in byte length from the input.
std::string lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    text::Utf8Reader reader(text);
    while (!reader.done()) text::append_utf8(out, lower_scalar(reader.next()));
    return out;
}

}  // namespace

// Empty pieces, as in "3,,7", fail to parse and drop out. Duplicates stay, and an empty result
// means no id filter to the listing.
std::vector<std::int64_t> parse_requirement_ids(std::string_view text) {
    std::vector<std::int64_t> ids;
    for (const auto piece : text::split_keeping_empty(text, ",")) {
        const auto value = parse_signed(trim_white_space(piece));
        if (value && *value > 0) ids.push_back(*value);
    }
    return ids;
}

bool matches_requirement_filter(const RequirementItem& item, const std::string& keyword,
                                const std::optional<std::string>& scope, bool scope_is_numeric) {
    if (!keyword.empty()) {
        const bool hit = lower(item.title).find(keyword) != std::string::npos ||
                         lower(item.body).find(keyword) != std::string::npos ||
                         lower(item.source_path).find(keyword) != std::string::npos;
        if (!hit) return false;
    }
    // A numeric scope passes here because the listing has already compared it with scope_id.
    if (scope && !scope_is_numeric) return item.group_key == *scope || item.scope_key == *scope;
    return true;
}

Json RequirementListPage::to_json() const {
    Json out = page.to_json();
    out["omittedDocuments"] = qorva::to_json(omitted);
    if (reading) {
        out["reading"] = Json{{"listed", reading->listed},
                              {"documents", reading->documents},
                              {"documentsRead", reading->read},
                              {"documentsParsed", reading->parsed}};
    }
    return out;
}

RequirementListPage list_product_requirements(const AppState& state, std::int64_t product_id,
                                              const RequirementListQuery& query) {
    RequirementListPage answer;
    auto& page = answer.page;
    page.page = std::max<std::uint64_t>(query.page.value_or(1), 1);
    page.page_size = std::clamp<std::uint64_t>(query.page_size.value_or(kDefaultPageSize), 1, kMaxPageSize);
    const auto ids = query.ids ? parse_requirement_ids(*query.ids) : std::vector<std::int64_t>{};
    const std::string keyword = lower(trim_white_space(query.keyword.value_or("")));
    std::optional<std::string> scope;
    std::optional<std::int64_t> numeric_scope;
    if (query.scope && !trim_white_space(*query.scope).empty()) {
        scope = *query.scope;
        numeric_scope = parse_signed(*scope);
    }

    // A large first reading, or a slow share, goes on without the request:
    // the page says how far it is, and the next ask takes it up.
    auto reading = read_product_requirement_material(state, product_id, kReadingPatience);
    // The early answer keeps the corrected page number and size, so the client can ask again with
    // the same values.
    if (!reading.material) {
        answer.reading = reading.progress;
        return answer;
    }
    auto& material = *reading.material;
    answer.omitted = std::move(material.omitted);
    const auto& items = material.items;
    // Pointers into material.items, which must stay unmoved until the views are made below.
    std::vector<const RequirementItem*> kept;
    for (const auto& item : items) {
        if (!ids.empty() && std::find(ids.begin(), ids.end(), item.id) == ids.end()) continue;
        if (numeric_scope && item.scope_id != numeric_scope) continue;
        if (!matches_requirement_filter(item, keyword, scope, numeric_scope.has_value())) continue;
        kept.push_back(&item);
    }
    // Stable, so items with equal path and section keep the order in which they were read.
    std::stable_sort(kept.begin(), kept.end(), [](const RequirementItem* a, const RequirementItem* b) {
        if (a->source_path != b->source_path) return a->source_path < b->source_path;
        return a->section_index < b->section_index;
    });
    page.total = static_cast<std::int64_t>(kept.size());
    // The division guards the multiplication against overflow from a huge page number. With 120
    // items and size 50 the quotient is 2: page 3 skips 100 and shows 20, page 4 skips all 120 and
    // is empty.
    const std::uint64_t skip = (page.page - 1) > kept.size() / page.page_size ? kept.size() : (page.page - 1) * page.page_size;
    for (std::uint64_t i = skip; i < kept.size() && page.items.size() < page.page_size; ++i) {
        page.items.push_back(requirement_item_view(*kept[i]));
    }
    return answer;
}

}  // namespace qorva
