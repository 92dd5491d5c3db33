// Strict JSON reading for request bodies and stored records.
//
// `parse_json_strict` refuses what nlohmann would silently accept: duplicate
// members and runaway nesting. `RecordReader` reads one record (an object, or
// where the record allows it the array of its member values) member by
// member with exact type and integer-range checks, and reports faults in the
// "path: invalid type: …, expected …" form the HTTP layer shows.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace qorva {

// Members keep their insertion order, so records serialise in field order.
using Json = nlohmann::ordered_json;

// Malformed JSON text (HTTP 400 "Failed to parse the request body as JSON").
class JsonSyntaxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Well-formed JSON that does not fit the expected record (HTTP 422).
// `path()` names the member the fault concerns ("" for the whole document),
// so `describe_json_fault` can point at it in the text; it is empty when the
// message already carries its position or none is known.
class JsonShapeError : public std::runtime_error {
public:
    explicit JsonShapeError(const std::string& message, std::optional<std::string> path = std::nullopt)
        : std::runtime_error(message), path_(std::move(path)) {}
    const std::optional<std::string>& path() const noexcept { return path_; }

private:
    std::optional<std::string> path_;
};

inline constexpr std::size_t kDefaultJsonMaxDepth = 128;

// What a member named twice in one object does: refused, or (for outside
// formats that define it so) the last one kept.
enum class DuplicateMembers { refuse, keep_last };

// Parses `text` completely; throws JsonSyntaxError for malformed text, a
// number too large for a double or nesting deeper than `max_depth`, and
// JsonShapeError for a duplicate member.
Json parse_json_strict(std::string_view text, std::size_t max_depth = kDefaultJsonMaxDepth,
                       DuplicateMembers duplicates = DuplicateMembers::refuse);

// The fault's text followed by " at line N column M": the end of the member
// the fault names in `text` (the document parsed before), or of the whole
// document when that member is not found.
std::string describe_json_fault(std::string_view text, const JsonShapeError& error);

// Compact text with members in their stored order (non-UTF-8 is replaced).
std::string to_json_text(const Json& value);
// Compact text with object members sorted by name at every level.
std::string to_sorted_json_text(const Json& value);

// Describes what a value is, in the reader's fault wording: `string "x"`,
// "integer `5`", "boolean `true`", "map", "sequence", "null".
std::string describe_json_value(const Json& value);

template <class T>
struct JsonExpectation;
template <> struct JsonExpectation<std::string> { static constexpr const char* text = "a string"; };
template <> struct JsonExpectation<bool> { static constexpr const char* text = "a boolean"; };
template <> struct JsonExpectation<double> { static constexpr const char* text = "f64"; };
template <> struct JsonExpectation<std::int64_t> { static constexpr const char* text = "i64"; };
template <> struct JsonExpectation<std::int32_t> { static constexpr const char* text = "i32"; };
template <> struct JsonExpectation<std::uint64_t> { static constexpr const char* text = "u64"; };
template <> struct JsonExpectation<std::uint32_t> { static constexpr const char* text = "u32"; };
template <> struct JsonExpectation<std::uint16_t> { static constexpr const char* text = "u16"; };
template <> struct JsonExpectation<std::uint8_t> { static constexpr const char* text = "u8"; };

// Converts one JSON value to T, throwing JsonShapeError prefixed with `path`.
template <class T>
T json_value_as(const Json& value, std::string_view path);

// How a record's array form is read: each is the form its callers have
// always answered with.
enum class ArrayForm {
    // Every member in its place (the platform's replies, the account,
    // publishing and screenshot-refresh inputs, the stored identity and
    // device files): more values than members, or a member read beyond the
    // end (optional ones too), are "invalid length N, expected struct R with
    // M elements"; `default_false` reads a member beyond the end as false.
    // A member's path is its position ("0", "user.2").
    whole,
    // The leading members, read as the object of those members would be (the
    // exploration request bodies): more values than members are "invalid
    // length N, expected fewer elements in array", a required member beyond
    // the end is "missing field `x`", and paths name the member.
    leading,
};

// The one reader of records. A record arrives as a JSON object (members by
// exact name, others skipped), or, where its members are listed in order, as
// a JSON array of their values in that order, read in its `ArrayForm`. A
// fault names the member's path, as the HTTP layer shows it.
class RecordReader {
public:
    // An object only. Throws JsonShapeError for anything else.
    RecordReader(const Json& value, std::string_view record_name, std::string path = {});
    // An object, or an array of the values of `members` in order.
    RecordReader(const Json& value, std::string_view record_name, std::initializer_list<std::string_view> members,
                 std::string path = {}, ArrayForm form = ArrayForm::whole);

    bool has(std::string_view key) const;
    // Present and not null.
    bool has_value(std::string_view key) const;
    const Json* find(std::string_view key) const;

    // Missing member: "missing field `key`". Null counts as missing.
    template <class T>
    T required(std::string_view key) const {
        const Json* member = present(key);
        if (member == nullptr || member->is_null()) fail_missing(key);
        return json_value_as<T>(*member, member_path(key));
    }

    // Absent or null give nullopt.
    template <class T>
    std::optional<T> optional(std::string_view key) const {
        const Json* member = present(key);
        if (member == nullptr || member->is_null()) return std::nullopt;
        return json_value_as<T>(*member, member_path(key));
    }

    template <class T>
    T value_or(std::string_view key, T fallback) const {
        auto value = optional<T>(key);
        return value ? std::move(*value) : std::move(fallback);
    }

    // Absent gives false; null is refused.
    bool default_false(std::string_view key) const;

    // A nested record read by `read(value, path)`.
    template <class Read>
    auto required_record(std::string_view key, Read&& read) const {
        const Json* member = present(key);
        if (member == nullptr || member->is_null()) fail_missing(key);
        return read(*member, member_path(key));
    }
    template <class Read>
    auto optional_record(std::string_view key, Read&& read) const
        -> std::optional<decltype(read(Json(), std::string()))> {
        const Json* member = present(key);
        if (member == nullptr || member->is_null()) return std::nullopt;
        return read(*member, member_path(key));
    }

    // A nested record reader for an object member.
    RecordReader nested(std::string_view key, std::string_view record_name) const;

    // Refuses members outside `allowed`: "unknown field `x`, expected …".
    void deny_unknown(std::initializer_list<std::string_view> allowed) const;

    std::string member_path(std::string_view key) const;
    [[noreturn]] void fail(std::string_view key, std::string_view message) const;

private:
    // Like find; in the whole array form a member beyond the end is a fault.
    const Json* present(std::string_view key) const;
    // The key's place in the array form's member list.
    std::optional<std::size_t> position(std::string_view key) const;
    [[noreturn]] void fail_missing(std::string_view key) const;

    const Json& value_;
    std::string record_name_;
    std::string path_;
    std::vector<std::string_view> members_;
    ArrayForm form_ = ArrayForm::whole;
};

// One member of a record whose members are read in order by a callback: its
// name, the other names it is accepted under, and whether it must be there.
struct RecordMember {
    std::string_view name;
    std::vector<std::string_view> aliases = {};
    bool required = false;
};

// Reads a record, handing each member present to `read_one(index, value,
// path)`; a member given twice (also under an alias) is "duplicate field
// `x`", a missing required one "missing field `x`". The array form (the
// exploration bridge records): more values than members are "invalid length
// N, expected fewer elements in array", a required member beyond the end
// (with `whole_array`, any) "invalid length N, expected struct R with M
// elements", and a value's path is its position ("[1]", "actions[0][2]").
void read_record_members(const Json& value, std::string_view record_name, const std::vector<RecordMember>& members,
                         const std::string& path,
                         const std::function<void(std::size_t index, const Json& value, const std::string& path)>& read_one,
                         bool whole_array = false);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`" as the reader's statements list names.
std::string expected_list(const std::vector<std::string_view>& names);

namespace detail {
[[noreturn]] void throw_shape(std::string_view path, std::string_view message);
[[noreturn]] void throw_type(std::string_view path, const Json& found, std::string_view expected);
}  // namespace detail

template <class T>
T json_value_as(const Json& value, std::string_view path) {
    if constexpr (std::is_same_v<T, Json>) {
        return value;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!value.is_string()) detail::throw_type(path, value, JsonExpectation<T>::text);
        return value.template get<std::string>();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!value.is_boolean()) detail::throw_type(path, value, JsonExpectation<T>::text);
        return value.template get<bool>();
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!value.is_number()) detail::throw_type(path, value, "f64");
        return value.template get<T>();
    } else if constexpr (std::is_integral_v<T>) {
        const char* expected = JsonExpectation<T>::text;
        if (value.is_number_unsigned()) {
            const auto raw = value.template get<std::uint64_t>();
            if (raw > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
                detail::throw_shape(path, "invalid value: integer `" + std::to_string(raw) + "`, expected " + expected);
            }
            return static_cast<T>(raw);
        }
        if (value.is_number_integer()) {
            const auto raw = value.template get<std::int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                if (raw < 0) {
                    detail::throw_shape(path, "invalid value: integer `" + std::to_string(raw) + "`, expected " + expected);
                }
                if (static_cast<std::uint64_t>(raw) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
                    detail::throw_shape(path, "invalid value: integer `" + std::to_string(raw) + "`, expected " + expected);
                }
            } else {
                if (raw < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                    raw > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
                    detail::throw_shape(path, "invalid value: integer `" + std::to_string(raw) + "`, expected " + expected);
                }
            }
            return static_cast<T>(raw);
        }
        detail::throw_type(path, value, expected);
    } else {
        static_assert(sizeof(T) == 0, "json_value_as: unsupported type; read vectors with json_array_as");
    }
}

// Reads an array whose every element is read by `read(value, path)`.
template <class Read>
auto read_record_list(const Json& value, std::string_view path, Read&& read) {
    using Item = decltype(read(Json(), std::string()));
    if (!value.is_array()) detail::throw_type(path, value, "a sequence");
    std::vector<Item> out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        out.push_back(read(value[i], std::string(path) + "[" + std::to_string(i) + "]"));
    }
    return out;
}

// Reads an array whose elements are all T.
template <class T>
std::vector<T> json_array_as(const Json& value, std::string_view path) {
    if (!value.is_array()) detail::throw_type(path, value, "a sequence");
    std::vector<T> out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        out.push_back(json_value_as<T>(value[i], std::string(path) + "[" + std::to_string(i) + "]"));
    }
    return out;
}

}  // namespace qorva
