// Document languages and the language key ("en" or "cn") that names a
// product's language folder.
#pragma once

#include <string>
#include <string_view>

namespace qorva {

// The primary document language of a comma-separated list: the first entry
// that is exactly "en" or "zh-CN" (after trimming), else "zh-CN".
std::string primary_document_language(std::string_view languages);

// "en" for a language text of two or more characters beginning with "en"
// (ASCII case ignored, trimmed); "cn" for everything else.
std::string language_alternate_key(std::string_view language);

// The language key of a list's primary document language.
std::string language_alternate_key_for(std::string_view languages);

}  // namespace qorva
