#include "core/secret_index.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_set>

#include "core/json.hpp"

namespace qorva {
namespace {

constexpr std::uint64_t kBase = 0x100000001b3ULL;
// At most this many leading bytes key a piece: pieces that share so long a
// start are few, so the pieces a key finds are checked at little cost.
constexpr std::size_t kLongestKey = 32;

std::string json_escaped(std::string_view text) {
    const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
        return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
    });
    if (plain) return std::string(text);
    try {
        const std::string quoted = Json(std::string(text)).dump();
        return quoted.substr(1, quoted.size() - 2);
    } catch (const std::exception&) {
        return std::string(text);  // not UTF-8: no JSON writer writes it escaped
    }
}

std::uint64_t hash_of(const char* bytes, std::size_t size) {
    std::uint64_t hash = 0;
    for (std::size_t i = 0; i < size; ++i) hash = hash * kBase + static_cast<unsigned char>(bytes[i]);
    return hash;
}

std::size_t slot_index(std::uint64_t hash, std::size_t mask) {
    return static_cast<std::size_t>((hash * 0x9e3779b97f4a7c15ULL) >> 32) & mask;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The byte offsets where the characters of a UTF-8 text begin, and its size.
std::vector<std::size_t> character_starts(std::string_view text) {
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < text.size(); ++at)
        if (!is_continuation(text[at])) starts.push_back(at);
    if (starts.empty() || starts.front() != 0) starts.insert(starts.begin(), 0);
    starts.push_back(text.size());
    return starts;
}

constexpr std::size_t kLongestRun = 64;

// How many characters of a secret of `characters` a part must have: three
// quarters of it and at least kShortestPartialRun; the whole when that is all.
std::size_t shortest_run(std::size_t characters) {
    const std::size_t three_quarters = (3 * characters + 3) / 4;
    return std::min(characters, std::max(kShortestPartialRun, three_quarters));
}

// Widens a range to whole characters and whole JSON escapes: a range that
// begins after a backslash takes the backslashes in, and one that ends on an
// escape's backslash takes the escaped character (and a \u's four digits).
std::pair<std::size_t, std::size_t> widened(std::string_view text, std::size_t first, std::size_t last) {
    for (;;) {
        const auto before = std::pair(first, last);
        while (first > 0 && is_continuation(text[first])) --first;
        while (last < text.size() && is_continuation(text[last])) ++last;
        while (first > 0 && text[first - 1] == '\\') --first;
        std::size_t slashes = 0;
        for (std::size_t at = last; at > first && text[at - 1] == '\\'; --at) ++slashes;
        if (slashes % 2 == 1 && last < text.size()) {
            ++last;
            if (text[last - 1] == 'u') last = std::min(text.size(), last + 4);
        }
        if (before == std::pair(first, last)) return {first, last};
    }
}

}  // namespace

std::vector<std::string> secret_spellings(std::string_view secret) {
    std::vector<std::string> spellings{std::string(secret)};
    spellings.push_back(json_escaped(secret));
    spellings.push_back(json_escaped(spellings.back()));
    std::sort(spellings.begin(), spellings.end(),
              [](const std::string& a, const std::string& b) { return a.size() != b.size() ? a.size() > b.size() : a < b; });
    spellings.erase(std::unique(spellings.begin(), spellings.end()), spellings.end());
    return spellings;
}

std::string case_folded(std::string_view text) {
    std::string out(text);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto size = static_cast<std::int32_t>(text.size());
    for (std::int32_t at = 0; at < size;) {
        const std::int32_t start = at;
        if (bytes[at] < 0x80) {
            if (bytes[at] >= 'A' && bytes[at] <= 'Z') out[static_cast<std::size_t>(at)] = static_cast<char>(bytes[at] + 32);
            ++at;
            continue;
        }
        UChar32 c = 0;
        U8_NEXT(bytes, at, size, c);
        if (c < 0) continue;  // invalid bytes stay as they are
        const UChar32 lower = u_tolower(c);
        if (lower == c || U8_LENGTH(lower) != at - start) continue;
        auto* target = reinterpret_cast<std::uint8_t*>(out.data());
        std::int32_t write = start;
        UBool failed = false;
        U8_APPEND(target, write, size, lower, failed);
        (void)failed;
    }
    return out;
}

SecretIndex::SecretIndex(const std::vector<std::string>& secrets) {
    std::unordered_set<std::string> seen;
    const auto add = [&](std::string_view part) {
        for (const auto& spelling : secret_spellings(part)) {
            std::string folded = case_folded(spelling);
            if (seen.insert(folded).second) pieces_.push_back(std::move(folded));
        }
    };
    for (const auto& secret : secrets) {
        if (secret.size() < kShortestMaskedSecret) {
            ++skipped_;
            continue;
        }
        const auto starts = character_starts(secret);
        const std::size_t characters = starts.size() - 1;
        // A long secret (a token) is looked for by its runs of kLongestRun
        // characters: a part of three quarters of it is a row of those, and
        // its index stays a few times its size, not its size squared.
        const std::size_t run = std::min(shortest_run(characters), kLongestRun);
        // Every run of `run` characters: a longer part holds one of them.
        for (std::size_t first = 0; first + run <= characters; ++first) {
            add(std::string_view(secret).substr(starts[first], starts[first + run] - starts[first]));
        }
    }
    if (pieces_.empty()) return;
    for (const auto& piece : pieces_) longest_ = std::max(longest_, piece.size());

    std::vector<std::vector<std::uint32_t>> by_key(kLongestKey + 1);
    for (std::uint32_t id = 0; id < pieces_.size(); ++id) by_key[std::min(kLongestKey, pieces_[id].size())].push_back(id);
    for (std::size_t key_bytes = 1; key_bytes <= kLongestKey; ++key_bytes) {
        if (by_key[key_bytes].empty()) continue;
        Table table;
        table.key_bytes = key_bytes;
        for (std::size_t i = 1; i < key_bytes; ++i) table.top_power *= kBase;
        std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed;
        keyed.reserve(by_key[key_bytes].size());
        for (const auto id : by_key[key_bytes]) keyed.emplace_back(hash_of(pieces_[id].data(), key_bytes), id);
        std::sort(keyed.begin(), keyed.end());
        table.order.reserve(keyed.size());
        for (const auto& [hash, id] : keyed) table.order.push_back(id);
        std::size_t groups = 0;
        for (std::size_t i = 0; i < keyed.size(); ++i)
            if (i == 0 || keyed[i].first != keyed[i - 1].first) ++groups;
        table.slots.resize(std::bit_ceil(std::max<std::size_t>(2 * groups, 16)));
        const std::size_t mask = table.slots.size() - 1;
        for (std::size_t i = 0; i < keyed.size();) {
            std::size_t end = i;
            while (end < keyed.size() && keyed[end].first == keyed[i].first) ++end;
            std::size_t at = slot_index(keyed[i].first, mask);
            while (table.slots[at].count != 0) at = (at + 1) & mask;
            table.slots[at] = {keyed[i].first, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(end - i)};
            i = end;
        }
        tables_.push_back(std::move(table));
    }
}

const SecretIndex::Slot* SecretIndex::Table::slot_of(std::uint64_t hash) const {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t at = slot_index(hash, mask);; at = (at + 1) & mask) {
        const Slot& slot = slots[at];
        if (slot.count == 0) return nullptr;
        if (slot.hash == hash) return &slot;
    }
}

void SecretIndex::search(const Table& table, std::string_view folded,
                         std::vector<std::pair<std::size_t, std::size_t>>& found) const {
    const std::size_t key = table.key_bytes;
    if (folded.size() < key) return;
    const auto* bytes = reinterpret_cast<const unsigned char*>(folded.data());
    std::uint64_t hash = hash_of(folded.data(), key);
    for (std::size_t at = 0;; ++at) {
        if (const Slot* slot = table.slot_of(hash)) {
            for (std::uint32_t k = 0; k < slot->count; ++k) {
                const std::string& piece = pieces_[table.order[slot->first + k]];
                if (at + piece.size() > folded.size() || std::memcmp(folded.data() + at, piece.data(), piece.size()) != 0)
                    continue;
                found.emplace_back(at, at + piece.size());
            }
        }
        if (at + key >= folded.size()) break;
        hash = (hash - bytes[at] * table.top_power) * kBase + bytes[at + key];
    }
}

std::vector<std::pair<std::size_t, std::size_t>> SecretIndex::find(std::string_view text) const {
    std::vector<std::pair<std::size_t, std::size_t>> found;
    if (pieces_.empty()) return found;
    const std::string folded = case_folded(text);
    for (const auto& table : tables_) search(table, folded, found);
    std::sort(found.begin(), found.end());
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (const auto& [first, last] : found) {
        const auto range = widened(text, first, last);
        // Ranges come by their start: one that overlaps or touches the last joins it.
        if (!ranges.empty() && range.first <= ranges.back().second) {
            ranges.back().first = std::min(ranges.back().first, range.first);
            ranges.back().second = std::max(ranges.back().second, range.second);
        } else {
            ranges.push_back(range);
        }
    }
    return ranges;
}

std::size_t SecretIndex::mask(std::string& text) const {
    const auto ranges = find(text);
    for (const auto& [first, last] : ranges) std::fill(text.begin() + static_cast<std::ptrdiff_t>(first),
                                                       text.begin() + static_cast<std::ptrdiff_t>(last), '*');
    return ranges.size();
}

std::string SecretIndex::masked(std::string_view text) const {
    std::string out(text);
    mask(out);
    return out;
}

std::size_t mask_json_texts(Json& value, const SecretIndex& index) {
    if (index.empty()) return 0;
    std::size_t changed = 0;
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        if (index.mask(text) > 0) ++changed;
    } else if (value.is_object() || value.is_array()) {
        for (auto& item : value) changed += mask_json_texts(item, index);
    }
    return changed;
}

}  // namespace qorva
