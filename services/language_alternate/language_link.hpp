// The language switch of a documentation page. Its flag means "show the
// link" to the docs preview and "the target site has a website" to the docs
// export; a page writer built for one does not serve the other.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qorva {

struct LanguageLink {
    std::string language;  // "en" or "zh-CN"
    std::string label;     // "English" or "中文"
    std::optional<std::string> url;
    bool switch_flag = false;

    friend bool operator==(const LanguageLink&, const LanguageLink&) = default;
};

// "zh-CN" when the language key of `language` (a list or a key) is "en", else "en".
std::string other_document_language(std::string_view language);
// The other language's link without address, flag false.
LanguageLink language_switch_stub(std::string_view document_languages);
// The other language's link to `link`, flag false.
LanguageLink language_display_label(std::string_view language, std::string link);

}  // namespace qorva
