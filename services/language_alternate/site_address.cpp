/*
 * Turns stored domains into addresses and decides which source of the other language's address
 * wins. language_alternate_url tries the product's own column, then the platform, then the cached
 * values. This puts the platform before the cache, the reverse of sibling_publish_url, so a call
 * without an own address may store a public identifier and wait on remote reads even when cached
 * values exist.
 */
#include "services/language_alternate/site_address.hpp"

#include "core/error.hpp"
#include "core/text.hpp"
#include "services/language_alternate/remote_site.hpp"
#include "services/products/records/public_id.hpp"

namespace qorva {

std::optional<std::string> site_url_from_domain(std::string_view text) {
    auto trimmed = trim_white_space(text);
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    // Reached also by text made only of slashes, such as "//", which leaves nothing to address.
    if (trimmed.empty()) return std::nullopt;
    if (trimmed.starts_with("https://") || trimmed.starts_with("http://")) return std::string(trimmed);
    return "https://" + std::string(trimmed);
}

std::optional<std::string> stored_published_site_url(const std::optional<std::string>& subdomain,
                                                      const std::optional<std::string>& custom_domain,
                                                      const std::optional<std::string>& preference) {
    // Blank values turn into nothing here, so a preference for "custom" with a blank custom domain
    // still falls back to the subdomain.
    const auto a = subdomain ? site_url_from_domain(*subdomain) : std::nullopt;
    const auto b = custom_domain ? site_url_from_domain(*custom_domain) : std::nullopt;
    if (preference && *preference == "custom") return b ? b : a;
    return a ? a : b;
}

std::optional<std::string> sibling_site_url(const AppState& state, const LanguageSibling& sibling) {
    std::string project_key;
    try {
        // The platform is asked by this key, so it must exist before the read.
        project_key = ensure_project_public_id(state, sibling.project_id);
    } catch (const std::exception&) {
        // A failed write inside has already been logged as "request failed".
        return std::nullopt;
    }
    return serving_site_url(state, project_key);
}

std::optional<std::string> language_alternate_url(const AppState& state, const db::ProductRow& product) {
    if (product.language_alternate_url) {
        if (auto own = site_url_from_domain(*product.language_alternate_url)) return own;
    }
    std::optional<LanguageSibling> sibling;
    try {
        sibling = find_language_sibling(state, product);
    } catch (const std::exception&) {
        // This route treats an unreadable sibling as none, without a trace.
        return std::nullopt;
    }
    if (!sibling) return std::nullopt;
    if (auto served = sibling_site_url(state, *sibling)) return served;
    return stored_published_site_url(sibling->published_subdomain, sibling->published_custom_domain,
                                     sibling->domain_preference);
}

}  // namespace qorva
