// The requirement listing: a product's items filtered by identifiers, scope
// and keyword, sorted by document and section, one page at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/requirements/requirement_items.hpp"
#include "services/lists/paged_list.hpp"
#include "services/lists/record_views.hpp"

namespace qorva {

struct RequirementListQuery {
    std::optional<std::uint64_t> page;
    std::optional<std::uint64_t> page_size;
    std::optional<std::string> keyword;
    std::optional<std::string> ids;
    std::optional<std::string> scope;
};

// The usable ids of a comma-separated text, in order: trimmed decimal
// integers above zero; other pieces are skipped.
std::vector<std::int64_t> parse_requirement_ids(std::string_view text);

// Keyword (already lower-cased) in the title, body or path; textual scope
// equal to the group or scope key. Absent filters pass.
bool matches_requirement_filter(const RequirementItem& item, const std::string& keyword,
                                const std::optional<std::string>& scope, bool scope_is_numeric);

// One page of the items, and the documents the reading left out.
struct RequirementListPage {
    PagedList<RequirementItemView> page;
    OmittedProjectDocuments omitted;
    // While the material is still being read: how far (the page is empty).
    std::optional<MaterialProgress> reading;

    // The page's members, then "omittedDocuments", and "reading"
    // ({"listed": the folder is walked, "documents", "documentsRead",
    // "documentsParsed"}) while it is read.
    Json to_json() const;
};

// Throws ApiError: 404 "product.notFound", 500 "internal.error".
RequirementListPage list_product_requirements(const AppState& state, std::int64_t product_id,
                                              const RequirementListQuery& query);

}  // namespace qorva
