/*
 * Gives access by index to one record held as an object or as an array of values in member order.
 * The constructor refuses other shapes and arrays longer than the member list; shorter arrays are
 * judged later, member by member. The JSON value is held by reference, so it must outlive the
 * reader.
 */
#include "core/field_reader.hpp"

namespace qorva {

FieldReader::FieldReader(const Json& value, std::string_view record_name,
                         std::initializer_list<std::string_view> members, std::string path)
    : value_(value), record_name_(record_name), members_(members), path_(std::move(path)) {
    if (value_.is_array()) {
        if (value_.size() > members_.size()) {
            detail::throw_shape(path_, "invalid length " + std::to_string(value_.size()) + ", expected struct " +
                                           record_name_ + " with " + std::to_string(members_.size()) + " elements");
        }
        return;
    }
    if (!value_.is_object()) detail::throw_type(path_, value_, "struct " + record_name_);
}

const Json* FieldReader::find(std::size_t index) const {
    if (value_.is_array()) return index < value_.size() ? &value_[index] : nullptr;
    const auto it = value_.find(std::string(members_.at(index)));
    return it == value_.end() ? nullptr : &*it;
}

// A short array passes the constructor and fails here, once a position beyond its end is asked
// for. An object that lacks the member just gives nullptr.
const Json* FieldReader::present(std::size_t index) const {
    const Json* value = find(index);
    if (value == nullptr && value_.is_array()) {
        detail::throw_shape(path_, "invalid length " + std::to_string(value_.size()) + ", expected struct " +
                                       record_name_ + " with " + std::to_string(members_.size()) + " elements");
    }
    return value;
}

std::string FieldReader::member_path(std::size_t index) const {
    // Index 1 under path "device" gives "device.1" for an array, but "device.name" for an object
    // whose second member is "name".
    const std::string name = value_.is_array() ? std::to_string(index) : std::string(members_.at(index));
    return path_.empty() ? name : path_ + "." + name;
}

bool FieldReader::default_false(std::size_t index) const {
    // Uses find rather than present, so an array that ends early also gives false.
    const Json* value = find(index);
    if (value == nullptr) return false;
    return json_value_as<bool>(*value, member_path(index));
}

void FieldReader::fail_missing(std::size_t index) const {
    detail::throw_shape(path_, "missing field `" + std::string(members_.at(index)) + "`");
}

}  // namespace qorva
