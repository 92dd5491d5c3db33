// A query string read as one record: a key of the record given twice, a
// number that does not parse or a missing required key refuse the request
// with the frame's plain-text 400. Keys the record does not name are ignored.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qorva {

class QueryRecord {
public:
    // Decodes `raw` (the text after "?"); only the `known` keys are kept.
    QueryRecord(std::string_view raw, std::initializer_list<std::string_view> known);

    std::optional<std::string> text(std::string_view key) const;
    std::string required_text(std::string_view key) const;
    // Decimal digits with an optional leading "+".
    std::optional<std::uint64_t> unsigned_number(std::string_view key) const;
    // Decimal digits with an optional leading "+" or "-".
    std::optional<std::int64_t> signed_number(std::string_view key) const;

private:
    std::map<std::string, std::string, std::less<>> values_;
};

// Throws the frame's 400 "Failed to deserialize query string: <reason>".
[[noreturn]] void reject_query(std::string_view reason);

}  // namespace qorva
