/*
 * Turns what a request asks of a docs export into settled options, and a product's name into an
 * archive name. The normalize functions each trim their text, compare it exactly and either return
 * an accepted value or throw a bad request. settings_for runs them around the product lookup,
 * filling gaps from the product row. The language list and the file name never fail: they skip
 * what they cannot use and fall back to a default.
 */
#include "services/docs_export/options.hpp"

#include <algorithm>

#include "core/error.hpp"
#include "core/text.hpp"
#include "services/products/records/find_product.hpp"
#include "services/products/records/product_view.hpp"

namespace qorva::docs_export {
namespace {

constexpr std::size_t kBasePathMaxBytes = 128;
// Counts decoded characters, not bytes: 60 characters of three bytes each make a 180-byte slug.
constexpr std::size_t kSlugMaxChars = 60;

// "%" is not in the set, so a percent-encoded path is refused, as is any byte outside ASCII.
bool is_segment_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Refuses the lone "/", which the caller accepts before asking. "/docs/" passes with the inner
// text "docs"; "/docs" fails for its missing last slash.
bool valid_base_path(std::string_view path) {
    if (path.empty() || path.size() > kBasePathMaxBytes) return false;
    if (!path.starts_with('/') || !path.ends_with('/')) return false;
    if (path.find("//") != std::string_view::npos) return false;
    // "/" passes both slash tests with its single character, and size() - 2 would wrap around
    // there.
    const std::string_view inner = path.size() >= 2 ? path.substr(1, path.size() - 2) : std::string_view{};
    if (inner.empty()) return false;
    for (const auto segment : text::split_keeping_empty(inner, "/")) {
        // ".." anywhere in a segment is refused too: "a..b" gains nothing and
        // a server that collapses dots would read it as a step up.
        if (segment.empty() || segment == "." || segment.find("..") != std::string_view::npos) return false;
        for (const char c : segment) {
            if (!is_segment_char(c)) return false;
        }
    }
    return true;
}

// Control characters, and the punctuation that Windows forbids in file names or that separates
// folders.
bool dropped_from_slug(char32_t c) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    switch (c) {
        case U'"': case U'*': case U'/': case U':': case U'<': case U'>': case U'?': case U'\\': case U'|':
            return true;
        default:
            return false;
    }
}

std::string_view trim_dots(std::string_view text) {
    while (text.starts_with('.')) text.remove_prefix(1);
    while (text.ends_with('.')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string normalize_export_language(std::string_view language) {
    const auto trimmed = trim_white_space(language);
    if (trimmed == "zh-CN" || trimmed == "en") return std::string(trimmed);
    throw bad_request("docs.exportLanguageInvalid");
}

std::string normalize_export_theme(const std::optional<std::string>& theme) {
    if (!theme) return "dark";
    const auto trimmed = trim_white_space(*theme);
    if (trimmed.empty()) return "dark";
    if (trimmed == "dark" || trimmed == "light") return std::string(trimmed);
    throw bad_request("docs.exportThemeInvalid");
}

// Unlike a blank theme, a blank path that was given is an error; only an absent one becomes "/".
std::string normalize_export_base_path(const std::optional<std::string>& base_path) {
    const auto trimmed = trim_white_space(base_path ? std::string_view(*base_path) : std::string_view("/"));
    if (trimmed == "/" || valid_base_path(trimmed)) return std::string(trimmed);
    throw bad_request("docs.exportBasePathInvalid");
}

std::vector<std::string> enabled_document_languages(std::string_view column) {
    std::vector<std::string> languages;
    for (const auto piece : text::split_keeping_empty(column, ",")) {
        const auto code = trim_white_space(piece);
        // Unknown codes are skipped without an error: "fr, en,en" gives just "en".
        if (code != "zh-CN" && code != "en") continue;
        if (std::find(languages.begin(), languages.end(), code) == languages.end()) languages.emplace_back(code);
    }
    // Keeps the list from ever being empty, so a caller may take front() unchecked.
    if (languages.empty()) languages.emplace_back("zh-CN");
    return languages;
}

std::string docs_archive_file_name(std::string_view name) {
    std::string kept;
    std::size_t count = 0;
    // Characters that cannot be shown became U+FFFD when the name was stored.
    const std::string valid = text::lossy(trim_white_space(name));
    text::Utf8Reader reader(valid);
    while (!reader.done() && count < kSlugMaxChars) {
        const std::size_t at = reader.position();
        const char32_t c = reader.next();
        // A dropped character does not count towards the limit.
        if (dropped_from_slug(c)) continue;
        // Copies the character's own bytes, from its start to where the reader now stands, so a
        // multi-byte character is never split.
        kept.append(valid, at, reader.position() - at);
        ++count;
    }
    // The second trim removes spaces the dots were hiding: ". a ." becomes " a ", then "a".
    const std::string slug(trim_white_space(trim_dots(trim_white_space(kept))));
    return (slug.empty() ? std::string("qorva") : slug) + "-docs.zip";
}

DocsExportSettings settings_for(const AppState& state, std::int64_t product_id, const DocsExportInput& input) {
    DocsExportSettings settings;
    settings.language = normalize_export_language(input.language.value_or("zh-CN"));
    const auto product = find_product(state, product_id);
    settings.product_id = product.id;
    // A blank theme in the request counts as given and yields "dark", not the product's theme.
    settings.default_theme = input.default_theme ? normalize_export_theme(input.default_theme) : product.document_theme;
    settings.include_website = input.include_website.value_or(product.has_website);
    // Needs include_website settled first, since the default path depends on it.
    settings.base_path = normalize_export_base_path(
        input.base_path ? input.base_path : (settings.include_website ? std::optional<std::string>("/docs/") : std::nullopt));
    return settings;
}

}  // namespace qorva::docs_export
