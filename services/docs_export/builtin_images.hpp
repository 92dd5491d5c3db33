// Built-in pictures of the docs site.
#pragma once

#include <cstddef>
#include <string_view>

namespace qorva::docs_export {

std::string_view builtin_docs_logo_png();
std::string_view builtin_docs_favicon_ico();

}  // namespace qorva::docs_export
