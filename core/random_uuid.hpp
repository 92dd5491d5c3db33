// Random identifiers in the canonical form of a version-4 UUID.
#pragma once

#include <string>

namespace qorva {

// 36 lower-case characters in the 8-4-4-4-12 form, version 4, RFC 9562
// variant, from the operating system's secure random source.
std::string random_uuid_v4();

}  // namespace qorva
