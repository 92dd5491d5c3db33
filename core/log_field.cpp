/*
 * Builds a Json object from flat fields in order, visiting each variant to assign the value it
 * holds.
 */
#include "core/log_field.hpp"

#include <string>
#include <type_traits>

namespace qorva {

Json log_fields_json(std::span<const LogField> fields) {
    Json object = Json::object();
    for (const LogField& field : fields) {
        // A repeated name finds its existing member here, so the assignment in the visitor
        // overwrites it.
        Json& value = object[std::string(field.name)];
        std::visit(
            [&value](const auto& held) {
                using Held = std::decay_t<decltype(held)>;
                if constexpr (std::is_same_v<Held, std::string_view>) {
                    value = std::string(held);
                } else {
                    value = held;
                }
            },
            field.value);
    }
    return object;
}

}  // namespace qorva
