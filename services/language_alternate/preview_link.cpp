/*
 * Maps a preview page to the matching page in the sibling product's preview. The fallback, the
 * product's own page, is built first so that a failed lookup and a missing sibling can both return
 * it. With a sibling, a docs page is linked only after its file is found on disk, and a home or
 * site page only when the sibling has a website; otherwise the link goes to the sibling's base.
 */
#include "services/language_alternate/preview_link.hpp"

#include <system_error>

#include "core/log.hpp"
#include "services/language_alternate/language_sibling.hpp"
#include "services/products/folders/language_key.hpp"
#include "core/text.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;

std::string_view trim_slashes(std::string_view text) {
    while (!text.empty() && text.front() == '/') text.remove_prefix(1);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

std::string base_href(std::int64_t product_id) { return "/preview/" + std::to_string(product_id) + "/"; }

// A stem that names a place outside the docs root: "." or ".." between
// either kind of separator, or a drive of its own.
bool escapes_root(std::string_view stem) {
    if (text::starts_with_drive(stem)) return true;
    for (const auto part : text::split_keeping_empty(stem, "/\\")) {
        if (part == "." || part == "..") return true;
    }
    return false;
}

bool is_file(const fs::path& path) {
    // The error_code overload keeps a missing or unreadable path from throwing; it counts as no
    // file.
    std::error_code error;
    return fs::is_regular_file(path, error);
}

std::string site_href(const std::string& base, const LanguageSibling& sibling, const PreviewTarget& target) {
    if (const auto* docs = std::get_if<PreviewDocs>(&target)) {
        return sibling_docs_page_href(base, sibling.docs_root, docs->path);
    }
    if (!sibling.has_website) return base;
    if (std::holds_alternative<PreviewHome>(target)) return base + "home/";
    return base + "site-pages/" + std::string(trim_slashes(std::get<PreviewSitePage>(target).slug)) + "/";
}

}  // namespace

std::string preview_target_href(const PreviewTarget& target, std::int64_t product_id) {
    const std::string base = base_href(product_id);
    if (const auto* docs = std::get_if<PreviewDocs>(&target)) {
        // A docs path keeps its end: for product 7, "/guide/setup.md" gives
        // "/preview/7/guide/setup.md", while a slug loses slashes on both sides.
        std::string_view path = docs->path;
        while (!path.empty() && path.front() == '/') path.remove_prefix(1);
        return base + std::string(path);
    }
    if (std::holds_alternative<PreviewHome>(target)) return base + "home/";
    return base + "site-pages/" + std::string(trim_slashes(std::get<PreviewSitePage>(target).slug)) + "/";
}

std::string sibling_docs_page_href(std::string_view base, const fs::path& docs_root, std::string_view docs_path) {
    const std::string_view page = trim_slashes(docs_path);
    if (page.empty() || page == "README.md") return std::string(base);
    std::string_view stem = page;
    if (stem.size() > 9 && stem.ends_with("/README.md")) {
        // The suffix is ten characters with its slash: "guide/README.md" becomes "guide".
        stem.remove_suffix(10);
    } else if (stem.ends_with(".md")) {
        stem.remove_suffix(3);
    }
    // Must come before the disk is touched, as the stem is joined to docs_root below. A page named
    // just ".md" leaves an empty stem and gets the base.
    if (stem.empty() || escapes_root(stem)) return std::string(base);
    // Trimmed again because "guide//README.md" leaves "guide/" as its stem.
    const std::string name(trim_slashes(stem));
    if (name.empty()) return std::string(base);
    // For "guide/setup" either "guide/setup.md" or "guide/setup/README.md" will do, and both give
    // "guide/setup/" below the base.
    if (is_file(docs_root / (name + ".md")) || is_file(docs_root / name / "README.md")) {
        return std::string(base) + name + "/";
    }
    return std::string(base);
}

LanguageLink resolve_preview_language_sibling(const AppState& state, const db::ProductRow& product,
                                              const PreviewTarget& target) {
    const auto fallback =
        language_display_label(language_alternate_key_for(product.document_language), preview_target_href(target, product.id));
    std::optional<LanguageSibling> sibling;
    try {
        sibling = find_language_sibling(state, product);
    } catch (const std::exception& failure) {
        logger("qorva::services::language_alternate")
            ->warn("failed to resolve language sibling for preview error={} product_id={}", failure.what(), product.id);
        return fallback;
    }
    if (!sibling) return fallback;
    const std::string base = base_href(sibling->project_id);
    return {sibling->language, sibling->label, site_href(base, *sibling, target), true};
}

}  // namespace qorva
