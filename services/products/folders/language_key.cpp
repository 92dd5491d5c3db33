/*
 * Reduces a product's comma-separated language list to the key of its language folder: the list is
 * scanned for its first exact match, and that result is then classified by its first two letters.
 */
#include "services/products/folders/language_key.hpp"

#include "core/text.hpp"

namespace qorva {

std::string primary_document_language(std::string_view languages) {
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = languages.find(',', start);
        const auto piece = trim_white_space(languages.substr(start, comma == std::string_view::npos
                                                                           ? std::string_view::npos
                                                                           : comma - start));
        // Case matters here: "EN, en" skips its first entry and returns "en", while "EN" alone
        // falls through to "zh-CN".
        if (piece == "en" || piece == "zh-CN") return std::string(piece);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return "zh-CN";
}

std::string language_alternate_key(std::string_view language) {
    const auto trimmed = trim_white_space(language);
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    // Only the prefix counts, so "en-US" gives "en" here, though as a list's sole entry it ends in
    // "cn".
    if (trimmed.size() >= 2 && lower(trimmed[0]) == 'e' && lower(trimmed[1]) == 'n') return "en";
    return "cn";
}

std::string language_alternate_key_for(std::string_view languages) {
    return language_alternate_key(primary_document_language(languages));
}

}  // namespace qorva
