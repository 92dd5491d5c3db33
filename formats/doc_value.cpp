/*
 * Builds DocValues, compares them and converts JSON into them. A DocValue is a plain struct whose
 * kind says which field counts; each factory sets the kind and that one field and leaves the rest
 * at their defaults. Comparison and conversion both recurse through items and entries.
 */
#include "formats/doc_value.hpp"

#include <cmath>
#include <cstdint>

namespace qorva {

DocValue DocValue::from_bool(bool value) {
    DocValue out;
    out.kind = Kind::Boolean;
    out.boolean = value;
    return out;
}
DocValue DocValue::from_int(std::int64_t value) {
    DocValue out;
    out.kind = Kind::Integer;
    out.integer = value;
    return out;
}
DocValue DocValue::from_float(double value) {
    DocValue out;
    out.kind = Kind::Float;
    out.number = value;
    return out;
}
DocValue DocValue::from_string(std::string value) {
    DocValue out;
    out.kind = Kind::String;
    out.text = std::move(value);
    return out;
}

bool operator==(const DocValue& a, const DocValue& b) {
    // Kinds are never converted, so integer 1 and float 1.0 differ.
    if (a.kind != b.kind) return false;
    switch (a.kind) {
    case DocValue::Kind::Null: return true;
    case DocValue::Kind::Boolean: return a.boolean == b.boolean;
    case DocValue::Kind::Integer: return a.integer == b.integer;
    // NaN equals NaN here, unlike in plain double comparison, so a value holding one still equals
    // its own copy.
    case DocValue::Kind::Float: return a.number == b.number || (std::isnan(a.number) && std::isnan(b.number));
    case DocValue::Kind::String: return a.text == b.text;
    case DocValue::Kind::Sequence: return a.items == b.items;
    // Compared as a vector of pairs: the same entries in another order are unequal.
    case DocValue::Kind::Mapping: return a.entries == b.entries;
    case DocValue::Kind::Tagged: return a.text == b.text && a.items == b.items;
    }
    return false;
}

DocValue doc_value_from_json(const Json& value) {
    switch (value.type()) {
    case Json::value_t::boolean: return DocValue::from_bool(value.get<bool>());
    case Json::value_t::number_integer: return DocValue::from_int(value.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
        const auto number = value.get<std::uint64_t>();
        // Unsigned numbers up to INT64_MAX stay exact integers. Larger ones become doubles and may
        // round: 18446744073709551615 turns into 18446744073709551616.
        if (number <= static_cast<std::uint64_t>(INT64_MAX)) return DocValue::from_int(static_cast<std::int64_t>(number));
        return DocValue::from_float(static_cast<double>(number));
    }
    case Json::value_t::number_float: return DocValue::from_float(value.get<double>());
    case Json::value_t::string: return DocValue::from_string(value.get<std::string>());
    case Json::value_t::array: {
        DocValue out;
        // The kind is set before the loop, so an empty array stays an empty sequence rather than
        // null.
        out.kind = DocValue::Kind::Sequence;
        for (const auto& item : value) out.items.push_back(doc_value_from_json(item));
        return out;
    }
    case Json::value_t::object: {
        DocValue out;
        out.kind = DocValue::Kind::Mapping;
        // Entries keep the order in which the JSON object iterates.
        for (const auto& [key, item] : value.items()) {
            out.entries.emplace_back(DocValue::from_string(key), doc_value_from_json(item));
        }
        return out;
    }
    // Takes JSON null and any type without a case above.
    default: return DocValue::null();
    }
}

}  // namespace qorva
