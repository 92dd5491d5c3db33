// The "package" attribute of an Android binary XML manifest, decoded
// strictly within the buffer: every offset and length is checked before it
// is read, and string pools are capped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qorva {

inline constexpr std::uint32_t kManifestMaxStrings = 100'000;

// The raw "package" value of the first "manifest" element; nothing for any
// malformed or missing part. The caller normalises the text.
std::optional<std::string> android_manifest_package(std::string_view data);

}  // namespace qorva
