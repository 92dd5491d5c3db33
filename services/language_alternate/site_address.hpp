// Where the other language's documentation is published: the product's own
// alternate address, the sibling's site on the cloud platform, or the
// sibling's cached publication values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/product.hpp"
#include "services/language_alternate/language_sibling.hpp"

namespace qorva {

struct AppState;

// Trimmed, trailing "/" removed; "https://" put in front unless the text
// already starts with "https://" or "http://". Blank gives nothing.
std::optional<std::string> site_url_from_domain(std::string_view text);

// The custom domain's address first when the preference is "custom", else
// the subdomain's; each falls back to the other.
std::optional<std::string> stored_published_site_url(const std::optional<std::string>& subdomain,
                                                      const std::optional<std::string>& custom_domain,
                                                      const std::optional<std::string>& preference);

// The sibling's serving site on the cloud platform (a ready subdomain with an
// active release first, then an active custom domain). Stores a public
// identifier on the sibling when it has none. Never fails: any failure gives
// nothing.
std::optional<std::string> sibling_site_url(const AppState& state, const LanguageSibling& sibling);

// The product's own column when it gives an address; else the sibling's
// platform site; else its cached values. A failed sibling lookup counts as
// no sibling. Never fails.
std::optional<std::string> language_alternate_url(const AppState& state, const db::ProductRow& product);

}  // namespace qorva
