/*
 * Chooses one language link for a whole export. The sibling lookup comes first, since its language
 * and website flag are wanted even when the product's own address decides the url. A failure of
 * that lookup is held back until the own address is known to be absent or blank. Only then do the
 * sibling's cached values, and after them the platform, supply the url, which may still be empty.
 */
#include "services/language_alternate/export_link.hpp"

#include "core/log.hpp"
#include "services/language_alternate/site_address.hpp"

namespace qorva {

std::optional<std::string> sibling_publish_url(const AppState& state, const LanguageSibling& sibling) {
    // Cached values spare the export any platform request and any write.
    if (auto stored = stored_published_site_url(sibling.published_subdomain, sibling.published_custom_domain,
                                                sibling.domain_preference)) {
        return stored;
    }
    return sibling_site_url(state, sibling);
}

LanguageLink resolve_publishing_language_sibling(const AppState& state, const db::ProductRow& product) {
    std::optional<LanguageSibling> sibling;
    std::optional<std::string> lookup_failure;
    try {
        sibling = find_language_sibling(state, product);
    } catch (const std::exception& failure) {
        lookup_failure = failure.what();
    }
    const auto own = product.language_alternate_url ? site_url_from_domain(*product.language_alternate_url)
                                                    : std::nullopt;
    // A blank column gave nothing above and falls through. With an address, a failed lookup goes
    // unlogged, and the product's own has_website stands in for the sibling's.
    if (own) {
        auto language = sibling ? sibling->language : other_document_language(product.document_language);
        auto label = language_label(language);
        const bool has_website = sibling ? sibling->has_website : product.has_website;
        return {std::move(language), std::move(label), own, has_website};
    }
    if (lookup_failure) {
        logger("qorva::services::language_alternate")
            ->warn("failed to resolve language sibling for publishing error={} product_id={}", *lookup_failure,
                   product.id);
        return language_switch_stub(product.document_language);
    }
    if (!sibling) return language_switch_stub(product.document_language);
    return {sibling->language, sibling->label, sibling_publish_url(state, *sibling), sibling->has_website};
}

}  // namespace qorva
