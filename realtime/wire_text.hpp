// The written form of everything the WebSocket channel sends.
#pragma once

#include <string>

#include "core/json.hpp"

namespace qorva {

// Compact, every object's members in ascending byte order of their names,
// invalid UTF-8 replaced. The records' own encoders keep their declared order
// (that is what the HTTP answers show); only the channel sorts.
std::string to_wire_text(const Json& value);

}  // namespace qorva
