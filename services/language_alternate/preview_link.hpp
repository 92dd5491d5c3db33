// The language link of a docs preview page: the same page in the preview of
// the product's language sibling.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "db/product.hpp"
#include "services/language_alternate/language_link.hpp"

namespace qorva {

struct AppState;

// The preview page a link is wanted for.
struct PreviewDocs {
    std::string path;
};
struct PreviewHome {};
struct PreviewSitePage {
    std::string slug;
};
using PreviewTarget = std::variant<PreviewDocs, PreviewHome, PreviewSitePage>;

// "/preview/<id>/" and the page below it.
std::string preview_target_href(const PreviewTarget& target, std::int64_t product_id);
// The sibling's address of a documentation page when its docs root has that
// page ("<stem>.md" or "<stem>/README.md"), else the sibling's base. Reads
// the file system; a stem with "." or ".." parts never leaves `docs_root`.
std::string sibling_docs_page_href(std::string_view base, const std::filesystem::path& docs_root,
                                   std::string_view docs_path);

// The preview's language slot: the same page in the sibling's preview (flag
// true), or the product's own page (flag false). Never fails; a failed
// lookup is logged as a warning.
LanguageLink resolve_preview_language_sibling(const AppState& state, const db::ProductRow& product,
                                              const PreviewTarget& target);

}  // namespace qorva
