// The media type of a file path, from a plain table of file extensions.
#pragma once

#include <string>
#include <string_view>

namespace qorva {

// Media type from the extension of the final path component, ignoring ASCII
// case; "application/octet-stream" when there is none or it is unknown.
std::string content_type_for_path(std::string_view path);
// The extension as content_type_for_path reads it, or empty.
std::string_view path_extension(std::string_view path);

}  // namespace qorva
