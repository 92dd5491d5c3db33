/*
 * Turns single JSON values into texts, numbers and lists for the bridge's records, handing the
 * path along so that a mismatch is reported at its place.
 */
#include "services/exploration/bridge/json_fields.hpp"

namespace qorva::exploration::fields {

void fail(const std::string& path, const std::string& message) {
    // The path lets the HTTP decoder say where in the body the fault is.
    qorva::detail::throw_shape(path, message);
}

std::string text_of(const Json& value, const std::string& path) { return json_value_as<std::string>(value, path); }

// Only a JSON null counts as absent; an empty string is still a present value.
std::optional<std::string> optional_text(const Json& value, const std::string& path) {
    if (value.is_null()) return std::nullopt;
    return text_of(value, path);
}

std::optional<std::int64_t> optional_i64(const Json& value, const std::string& path) {
    if (value.is_null()) return std::nullopt;
    return json_value_as<std::int64_t>(value, path);
}

std::vector<std::string> text_list(const Json& value, const std::string& path) {
    return json_array_as<std::string>(value, path);
}

}  // namespace qorva::exploration::fields
