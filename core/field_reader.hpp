// Reading one record that arrives either as a JSON object (members by exact
// name, others skipped) or as a JSON array of its member values in order.
// The platform's replies, the device metadata file, the account request
// bodies and the stored platform identity all accept both forms.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace qorva {

class FieldReader {
public:
    // Throws JsonShapeError unless `value` is an object, or an array with no
    // more values than `members`.
    FieldReader(const Json& value, std::string_view record_name, std::initializer_list<std::string_view> members,
                std::string path = {});

    // The member's value; nullptr when absent (an array too short for it).
    const Json* find(std::size_t index) const;
    std::string member_path(std::size_t index) const;

    // Present and not null.
    template <class T>
    T required(std::size_t index) const {
        const Json* value = present(index);
        if (value == nullptr || value->is_null()) fail_missing(index);
        return json_value_as<T>(*value, member_path(index));
    }

    // Absent or null give nullopt; in the array form the value must be there.
    template <class T>
    std::optional<T> optional(std::size_t index) const {
        const Json* value = present(index);
        if (value == nullptr || value->is_null()) return std::nullopt;
        return json_value_as<T>(*value, member_path(index));
    }

    // Absent gives false; null is refused.
    bool default_false(std::size_t index) const;

    // A nested record read by `read(value, path)`.
    template <class Read>
    auto required_record(std::size_t index, Read&& read) const {
        const Json* value = present(index);
        if (value == nullptr || value->is_null()) fail_missing(index);
        return read(*value, member_path(index));
    }
    template <class Read>
    auto optional_record(std::size_t index, Read&& read) const -> std::optional<decltype(read(Json(), std::string()))> {
        const Json* value = present(index);
        if (value == nullptr || value->is_null()) return std::nullopt;
        return read(*value, member_path(index));
    }

private:
    // Like find, but in the array form a missing position is an error.
    const Json* present(std::size_t index) const;
    [[noreturn]] void fail_missing(std::size_t index) const;

    const Json& value_;
    std::string record_name_;
    std::vector<std::string_view> members_;
    std::string path_;
};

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

}  // namespace qorva
