/*
 * Splits and decodes a query string once, at construction, into a map that the getters then look
 * up. Refusals go through reject_query, which throws, so bad encoding and repeated known keys stop
 * the constructor. A number is parsed only when it is asked for: a missing key gives an empty
 * optional, while a present one that does not parse throws.
 */
#include "http/query_record.hpp"

#include <charconv>

#include "http/json_body.hpp"
#include "http/types.hpp"

namespace qorva {

void reject_query(std::string_view reason) {
    throw RequestRejection(400, "Failed to deserialize query string: " + std::string(reason));
}

QueryRecord::QueryRecord(std::string_view raw, std::initializer_list<std::string_view> known) {
    std::size_t start = 0;
    // For "a=1&b=2" the pairs end at 3 and 7, and start becomes 4, then 8, which is past the size
    // of 7 and ends the loop.
    while (start <= raw.size()) {
        const auto end = std::min(raw.find('&', start), raw.size());
        const auto pair = raw.substr(start, end - start);
        start = end + 1;
        if (pair.empty()) continue;
        const auto equals = pair.find('=');
        const auto key = percent_decode(pair.substr(0, equals), true);
        const auto value =
            percent_decode(equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1), true);
        // Checked before the key is compared with `known`, so bad encoding refuses the request
        // even in a key that would be ignored.
        if (!key || !value) reject_query("invalid percent-encoding");
        bool wanted = false;
        for (const auto name : known) wanted = wanted || name == *key;
        if (!wanted) continue;
        if (!values_.emplace(*key, *value).second) reject_query("duplicate field `" + *key + "`");
    }
}

std::optional<std::string> QueryRecord::text(std::string_view key) const {
    const auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

std::string QueryRecord::required_text(std::string_view key) const {
    auto value = text(key);
    // Only an absent key is refused: "key=" and a bare "key" are both present with an empty value.
    if (!value) reject_query("missing field `" + std::string(key) + "`");
    return std::move(*value);
}

namespace {

template <class T>
std::optional<T> parse_number(const std::optional<std::string>& value, std::string_view key, bool allow_minus) {
    if (!value) return std::nullopt;
    std::string_view digits = *value;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || (allow_minus && digits.front() == '-'))) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // An empty value or a lone sign has no digits left here and is refused as an invalid digit.
    const bool all_digits = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    T parsed{};
    if (all_digits) {
        // std::from_chars takes no "+", so only the minus is put back. It must be there before
        // parsing: -9223372036854775808 fits std::int64_t, its digits alone do not.
        const std::string text = (negative ? "-" : "") + std::string(digits);
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
        if (error == std::errc() && end == text.data() + text.size()) return parsed;
        reject_query("number too large to fit in target type for `" + std::string(key) + "`");
    }
    reject_query("invalid digit found in string for `" + std::string(key) + "`");
}

}  // namespace

std::optional<std::uint64_t> QueryRecord::unsigned_number(std::string_view key) const {
    return parse_number<std::uint64_t>(text(key), key, false);
}

std::optional<std::int64_t> QueryRecord::signed_number(std::string_view key) const {
    return parse_number<std::int64_t>(text(key), key, true);
}

}  // namespace qorva
