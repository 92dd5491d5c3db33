// The requirement items an outline node links to, as prompts show them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/requirements/requirement_items.hpp"

namespace qorva::chapters {

struct RelatedRequirement {
    std::string title;
    std::string content;
    std::string source_path;
    std::optional<std::string> url;
    std::uint64_t start_line = 0;
    std::uint64_t end_line = 0;

    friend bool operator==(const RelatedRequirement&, const RelatedRequirement&) = default;
};

// The items whose id is linked, ordered by source path (bytes), then by
// their place in the source; the sort is stable.
std::vector<RelatedRequirement> select_linked_requirements(const std::vector<RequirementItem>& items,
                                                           const std::vector<std::int64_t>& linked_ids);

// "### title", the source line, the URL line when there is one, a blank
// line and the content, per item; a fixed sentence for an empty list.
std::string format_related_requirements(const std::vector<RelatedRequirement>& requirements);

}  // namespace qorva::chapters
