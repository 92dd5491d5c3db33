/*
 * Reads YAML nodes into typed values and reports failures as IrReadError with a path such as
 * "steps[2].name" and, where known, a position. Plain scalars are classified in one place,
 * resolve_plain_scalar, which the number readers, the error texts and the generic conversion
 * share. read_yaml_record and read_yaml_list walk a collection and hand each value to a callback
 * together with its extended path, so nested readers build the full path as they descend.
 * doc_value_from_yaml converts a node of any shape when no fixed record is expected.
 */
#include "formats/yaml_read.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "core/json.hpp"

namespace qorva {
namespace {

std::string full_text(const std::string& message, const std::string& path) {
    return path.empty() ? message : path + ": " + message;
}

// An empty text is not a number, which is what keeps a lone "+" or "0x" from being an integer. A
// base other than 8 or 16 is checked as decimal.
bool is_digits(std::string_view text, int base) {
    if (text.empty()) return false;
    for (char c : text) {
        const bool ok = base == 8    ? (c >= '0' && c <= '7')
                        : base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                                     : (c >= '0' && c <= '9');
        if (!ok) return false;
    }
    return true;
}

// [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
bool is_core_float(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    std::size_t digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    std::size_t fraction = 0;
    bool dot = false;
    if (i < text.size() && text[i] == '.') {
        dot = true;
        ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++fraction;
    }
    // At least one digit is needed on either side of the dot: "1." and ".5" pass, "." and "-" do
    // not.
    if (digits == 0 && fraction == 0) return false;
    if (digits == 0 && !dot) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
        // is_digits refuses an empty exponent, so "1e" and "1e+" are not floats.
        if (!is_digits(text.substr(i), 10)) return false;
        i = text.size();
    }
    return i == text.size();
}

// Bytes that are not valid UTF-8 are replaced, since dump would otherwise throw while an error
// message is being built.
std::string quoted_json(std::string_view text) { return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

// The base class is initialised first, so the full text is built from message and path before they
// are moved into the members.
IrReadError::IrReadError(std::string message, std::string path, std::optional<YamlMark> mark)
    : std::runtime_error(full_text(message, path)), message_(std::move(message)), path_(std::move(path)), mark_(mark) {}

// The order of the tests matters: is_core_float also accepts "12", so integers are tried first. A
// sign is allowed before decimal digits and infinities only, so "+0x1F" and "-.nan" are strings. A
// leading zero does not mean octal: "012" is a decimal integer, "0o12" an octal one.
PlainScalarType resolve_plain_scalar(std::string_view text) {
    if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") return PlainScalarType::Null;
    if (text == "true" || text == "True" || text == "TRUE" || text == "false" || text == "False" || text == "FALSE") {
        return PlainScalarType::Boolean;
    }
    std::string_view unsigned_part = text;
    if (!unsigned_part.empty() && (unsigned_part[0] == '-' || unsigned_part[0] == '+')) unsigned_part.remove_prefix(1);
    if (is_digits(unsigned_part, 10)) return PlainScalarType::Integer;
    if (text.size() > 2 && text[0] == '0' && text[1] == 'o' && is_digits(text.substr(2), 8)) return PlainScalarType::Integer;
    if (text.size() > 2 && text[0] == '0' && text[1] == 'x' && is_digits(text.substr(2), 16)) return PlainScalarType::Integer;
    if (is_core_float(text)) return PlainScalarType::Float;
    if (unsigned_part == ".inf" || unsigned_part == ".Inf" || unsigned_part == ".INF" || text == ".nan" ||
        text == ".NaN" || text == ".NAN") {
        return PlainScalarType::Float;
    }
    return PlainScalarType::String;
}

// Gives nothing both for text that is not an integer and for an integer outside the signed 64-bit
// range; a caller that must tell them apart checks the type first, as read_integer does.
std::optional<std::int64_t> parse_yaml_integer(std::string_view text) {
    if (resolve_plain_scalar(text) != PlainScalarType::Integer) return std::nullopt;
    bool negative = false;
    std::string_view digits = text;
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'o' || digits[1] == 'x')) {
        base = digits[1] == 'o' ? 8 : 16;
        digits.remove_prefix(2);
    } else if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
        // The sign is taken off by hand because from_chars accepts no "+", and no "-" for an
        // unsigned type.
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (negative) {
        // The negative side reaches one further than the positive: a magnitude of
        // 9223372036854775808 is valid with a minus sign and refused without it.
        if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) return std::nullopt;
        // Negated while still unsigned, where wrapping is defined. Negating the smallest int64
        // value as a signed number would overflow.
        return static_cast<std::int64_t>(0 - magnitude);
    }
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

std::optional<double> parse_yaml_float(std::string_view text) {
    std::string_view body = text;
    bool negative = false;
    if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (body == ".inf" || body == ".Inf" || body == ".INF") {
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (text == ".nan" || text == ".NaN" || text == ".NAN") return std::numeric_limits<double>::quiet_NaN();
    // Keeps out what from_chars would accept but YAML does not call a number, such as "inf" or
    // "nan" without the dot.
    if (!is_core_float(text) && resolve_plain_scalar(text) != PlainScalarType::Integer) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (error == std::errc::result_out_of_range) {
        value = std::numeric_limits<double>::infinity();
    } else if (error != std::errc() || end != body.data() + body.size()) {
        // A prefixed integer ends up here: from_chars reads the "0" of "0x1F" and stops at the
        // "x", so the text was not used up.
        return std::nullopt;
    }
    // The sign is applied last, so "-0.0" keeps its negative zero.
    return negative ? -value : value;
}

std::string member_path(const std::string& path, std::string_view name) {
    return path.empty() ? std::string(name) : path + "." + std::string(name);
}

std::string index_path(const std::string& path, std::size_t index) {
    return path + "[" + std::to_string(index) + "]";
}

// Names the node as its reader would see it, for error texts: a plain 12 is "integer `12`", a
// quoted one is a string. A tagged scalar is described as a string whatever its text looks like.
std::string describe_yaml_node(const YamlNode& node) {
    if (node.kind == YamlNode::Kind::Sequence) return "sequence";
    if (node.kind == YamlNode::Kind::Mapping) return "map";
    if (node.style != YamlNode::Style::Plain || !node.tag.empty()) return "string " + quoted_json(node.text);
    switch (resolve_plain_scalar(node.text)) {
    case PlainScalarType::Null: return "unit value";
    case PlainScalarType::Boolean: return "boolean `" + node.text + "`";
    case PlainScalarType::Integer: return "integer `" + node.text + "`";
    case PlainScalarType::Float: return "floating point `" + node.text + "`";
    case PlainScalarType::String: break;
    }
    return "string " + quoted_json(node.text);
}

// Always throws. read_yaml_bool relies on this, as it has no return after the call.
void fail_invalid_type(const YamlNode& node, const std::string& path, std::string_view expected) {
    throw IrReadError("invalid type: " + describe_yaml_node(node) + ", expected " + std::string(expected), path, node.mark);
}

// names maps each accepted spelling to an index into members, so several spellings can lead to one
// member; every index that is not negative must lie within members. Values are visited in document
// order, and missing fields are looked for only afterwards, so visit may already have run for some
// members when the record fails.
void read_yaml_record(const YamlNode& node, const std::string& path, std::string_view record_name,
                      std::span<const YamlFieldName> names, std::span<const YamlMemberSpec> members,
                      const YamlMemberVisitor& visit, bool skip_unknown) {
    // A key with nothing after it counts as a record without entries, and then fails only if a
    // member is required. An explicit "~" or "null" is refused.
    if (node.kind != YamlNode::Kind::Mapping && !node.is_empty_plain()) {
        fail_invalid_type(node, path, "struct " + std::string(record_name));
    }
    std::vector<bool> seen(members.size(), false);
    for (const auto& [key, value] : node.entries) {
        if (key->kind != YamlNode::Kind::Scalar) fail_invalid_type(*key, path, "field identifier");
        int member = -1;
        for (const auto& name : names) {
            if (name.name == key->text) {
                member = name.member;
                break;
            }
        }
        // A skipped entry is not looked at further: neither its value nor a repetition of its key
        // is checked.
        if (member < 0 && skip_unknown) continue;
        if (member < 0) {
            std::vector<std::string_view> accepted;
            for (const auto& name : names) accepted.push_back(name.name);
            throw IrReadError("unknown field `" + key->text + "`, expected " + expected_list(accepted), path, key->mark);
        }
        const auto index = static_cast<std::size_t>(member);
        // Tracked by member and not by spelling, so two different spellings of one member are
        // duplicates too. The message and the path use the canonical name.
        if (seen[index]) {
            throw IrReadError("duplicate field `" + std::string(members[index].canonical) + "`", path, key->mark);
        }
        seen[index] = true;
        visit(member, *value, member_path(path, members[index].canonical));
    }
    // Reports the first missing member in the order of members, at the position of the record
    // itself.
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].required && !seen[i]) {
            throw IrReadError("missing field `" + std::string(members[i].canonical) + "`", path, node.mark);
        }
    }
}

// Takes the raw text of any scalar, whatever type it would resolve to: a plain 12 gives "12", and
// a plain null gives "null".
std::string read_yaml_text(const YamlNode& node, const std::string& path) {
    if (node.kind != YamlNode::Kind::Scalar) fail_invalid_type(node, path, "a string");
    return node.text;
}

// Only an untagged plain null counts as absent; a quoted "null" or "" is a text.
std::optional<std::string> read_yaml_optional_text(const YamlNode& node, const std::string& path) {
    if (node.is_null()) return std::nullopt;
    return read_yaml_text(node, path);
}

// Quoted scalars are refused, and so are words such as "yes" or "on".
bool read_yaml_bool(const YamlNode& node, const std::string& path) {
    if (node.is_plain_scalar()) {
        const auto& t = node.text;
        if (t == "true" || t == "True" || t == "TRUE") return true;
        if (t == "false" || t == "False" || t == "FALSE") return false;
    }
    fail_invalid_type(node, path, "a boolean");
}

namespace {

// Tells two failures apart: a node that is no integer is an invalid type, an integer that does not
// fit is an invalid value. For u32, -1 falls below the minimum and 4294967296 above the maximum.
// For i64 the range was already checked by parse_yaml_integer, so the upper test is for u32 alone.
template <class T>
T read_integer(const YamlNode& node, const std::string& path, std::string_view type_name) {
    if (!node.is_plain_scalar() || resolve_plain_scalar(node.text) != PlainScalarType::Integer) {
        fail_invalid_type(node, path, type_name);
    }
    const auto value = parse_yaml_integer(node.text);
    if (!value || *value < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        (std::is_same_v<T, std::uint32_t> && *value > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()))) {
        throw IrReadError("invalid value: integer `" + node.text + "`, expected " + std::string(type_name), path, node.mark);
    }
    return static_cast<T>(*value);
}

}  // namespace

std::uint32_t read_yaml_u32(const YamlNode& node, const std::string& path) {
    return read_integer<std::uint32_t>(node, path, "u32");
}

std::int64_t read_yaml_i64(const YamlNode& node, const std::string& path) {
    return read_integer<std::int64_t>(node, path, "i64");
}

// A key with nothing after it is an empty list, so read_item is not called; a single scalar is not
// taken as a list of one.
void read_yaml_list(const YamlNode& node, const std::string& path,
                    const std::function<void(const YamlNode& item, const std::string& item_path)>& read_item) {
    if (node.is_empty_plain()) return;
    if (node.kind != YamlNode::Kind::Sequence) fail_invalid_type(node, path, "a sequence");
    for (std::size_t i = 0; i < node.items.size(); ++i) read_item(*node.items[i], index_path(path, i));
}

std::vector<std::string> read_yaml_text_list(const YamlNode& node, const std::string& path) {
    std::vector<std::string> out;
    read_yaml_list(node, path, [&](const YamlNode& item, const std::string& item_path) {
        out.push_back(read_yaml_text(item, item_path));
    });
    return out;
}

// Accepts two forms of a variant without data: the tag "!click" with no value and the plain text
// "click" both give "click". A "!click" with a value, such as "!click 5", fails. The spelling is
// returned unchecked; the caller compares it with the ones it knows.
std::string read_yaml_enum_spelling(const YamlNode& node, const std::string& path) {
    if (!node.tag.empty() && node.tag[0] == '!' && node.tag.size() > 1) {
        if (node.kind == YamlNode::Kind::Scalar && node.style == YamlNode::Style::Plain &&
            resolve_plain_scalar(node.text) == PlainScalarType::Null) {
            return node.tag.substr(1);
        }
        fail_invalid_type(node, path, "unit variant");
    }
    if (node.kind != YamlNode::Kind::Scalar) fail_invalid_type(node, path, "a YAML tag starting with '!'");
    return node.text;
}

void fail_unknown_variant(const YamlNode& node, const std::string& path, std::string_view text,
                          const std::vector<std::string_view>& spellings) {
    throw IrReadError("unknown variant `" + std::string(text) + "`, expected " + expected_list(spellings), path, node.mark);
}

// Recurses through the whole tree and converts a node again for each alias that leads to it, so
// the work is bounded by the node and depth limits load_yaml_document enforces.
DocValue doc_value_from_yaml(const YamlNode& node, const std::string& path) {
    static constexpr std::string_view kCore = "tag:yaml.org,2002:";
    if (!node.tag.empty() && node.tag.rfind(kCore, 0) != 0 && node.tag != "!") {
        // A tag outside YAML's core set becomes a wrapper with the tag as its text and the value
        // as its single item. The tag is cleared on a copy, since nodes are shared and const; with
        // the tag still set the recursion would never end. The copy keeps the style, so a quoted
        // "5" under a tag stays a string.
        YamlNode inner = node;
        inner.tag.clear();
        DocValue out;
        out.kind = DocValue::Kind::Tagged;
        out.text = node.tag;
        out.items.push_back(doc_value_from_yaml(inner, path));
        return out;
    }
    switch (node.kind) {
    case YamlNode::Kind::Sequence: {
        DocValue out;
        out.kind = DocValue::Kind::Sequence;
        for (std::size_t i = 0; i < node.items.size(); ++i) out.items.push_back(doc_value_from_yaml(*node.items[i], index_path(path, i)));
        return out;
    }
    case YamlNode::Kind::Mapping: {
        DocValue out;
        out.kind = DocValue::Kind::Mapping;
        std::unordered_set<std::string> scalar_keys;
        for (const auto& [key, value] : node.entries) {
            DocValue key_value = doc_value_from_yaml(*key, path);
            if (key_value.kind != DocValue::Kind::Sequence && key_value.kind != DocValue::Kind::Mapping &&
                key_value.kind != DocValue::Kind::Tagged) {
                // Kind and raw text together form the key, so 1 and "1" may stand side by side
                // while a repeated "a" is refused. Keys that are collections or tagged are not
                // compared.
                const std::string signature = std::to_string(static_cast<int>(key_value.kind)) + ":" + key->text;
                if (!scalar_keys.insert(signature).second) {
                    throw IrReadError("duplicate entry with key " + quoted_json(key->text), path, key->mark);
                }
            }
            out.entries.emplace_back(std::move(key_value), doc_value_from_yaml(*value, member_path(path, key->text)));
        }
        return out;
    }
    case YamlNode::Kind::Scalar: break;
    }
    // Quoted and block scalars, and those tagged as strings, skip the type rules: both "12" in
    // quotes and !!str 12 stay text.
    const bool forced_string = node.tag == "tag:yaml.org,2002:str" || node.style != YamlNode::Style::Plain || node.tag == "!";
    if (forced_string) return DocValue::from_string(node.text);
    switch (resolve_plain_scalar(node.text)) {
    case PlainScalarType::Null: return DocValue::null();
    // Only six spellings resolve to a boolean, so the first letter is enough to tell true from
    // false.
    case PlainScalarType::Boolean: return DocValue::from_bool(node.text[0] == 't' || node.text[0] == 'T');
    case PlainScalarType::Integer:
        if (const auto value = parse_yaml_integer(node.text)) return DocValue::from_int(*value);
        // A decimal integer beyond 64 bits is kept as a float: 99999999999999999999 becomes 1e20.
        // A hexadecimal or octal one that large is not read as a float either and stays text.
        if (const auto value = parse_yaml_float(node.text)) return DocValue::from_float(*value);
        return DocValue::from_string(node.text);
    case PlainScalarType::Float:
        if (const auto value = parse_yaml_float(node.text)) return DocValue::from_float(*value);
        return DocValue::from_string(node.text);
    case PlainScalarType::String: break;
    }
    return DocValue::from_string(node.text);
}

}  // namespace qorva
