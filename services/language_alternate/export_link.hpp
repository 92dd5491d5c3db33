// The language switch of the pages of a docs export (download or job).
#pragma once

#include <optional>
#include <string>

#include "db/product.hpp"
#include "services/language_alternate/language_link.hpp"
#include "services/language_alternate/language_sibling.hpp"

namespace qorva {

struct AppState;

// The export's language switch, decided once per export: the product's own
// alternate address first, else the sibling's published address (cached
// values, then the platform). Never fails; a failed lookup without an own
// address is logged as a warning and gives the stub.
LanguageLink resolve_publishing_language_sibling(const AppState& state, const db::ProductRow& product);
// The sibling's cached publication address, else its platform site.
std::optional<std::string> sibling_publish_url(const AppState& state, const LanguageSibling& sibling);

}  // namespace qorva
