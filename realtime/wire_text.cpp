#include "realtime/wire_text.hpp"

namespace qorva {

std::string to_wire_text(const Json& value) {
    // nlohmann::json keeps object members in a std::map, which orders names bytewise.
    const nlohmann::json sorted(value);
    return sorted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace qorva
