/*
 * Builds links to the other document language from the language text alone, leaving the flag false
 * for callers.
 */
#include "services/language_alternate/language_link.hpp"

#include "services/language_alternate/language_sibling.hpp"
#include "services/products/folders/language_key.hpp"

namespace qorva {

std::string other_document_language(std::string_view language) {
    // A key other than "en", whatever it is, leads to English.
    return language_alternate_key_for(language) == "en" ? "zh-CN" : "en";
}

LanguageLink language_display_label(std::string_view language, std::string link) {
    auto other = other_document_language(language);
    // The label is read from `other` before the return moves that string away.
    auto label = language_label(other);
    return {std::move(other), std::move(label), std::move(link), false};
}

LanguageLink language_switch_stub(std::string_view document_languages) {
    auto other = other_document_language(document_languages);
    auto label = language_label(other);
    return {std::move(other), std::move(label), std::nullopt, false};
}

}  // namespace qorva
