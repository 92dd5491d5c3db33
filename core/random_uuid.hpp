// Random identifiers: the canonical form of a version-4 UUID, and plain
// hexadecimal tokens.
#pragma once

#include <cstddef>
#include <string>

namespace qorva {

// 36 lower-case characters in the 8-4-4-4-12 form, version 4, RFC 9562
// variant, from the operating system's secure random source.
std::string random_uuid_v4();

// `bytes` random bytes from the same source as 2 × `bytes` lower-case
// hexadecimal digits.
std::string random_hex(std::size_t bytes);

}  // namespace qorva
