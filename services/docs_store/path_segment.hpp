// Caller-given names that become one folder or file name.
#pragma once

#include <string_view>

namespace qorva::docs_store {

// True for a non-empty name that is exactly one path component: no "/",
// "\\" or NUL, and neither "." nor "..".
inline bool is_plain_path_segment(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace qorva::docs_store
