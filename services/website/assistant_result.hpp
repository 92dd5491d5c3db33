// The page data a model or agent proposes, rebuilt from scratch: the eight
// site settings, the thirteen editable block kinds with their known
// properties only, texts cut, links and images made safe, ids unique, and
// never a custom-code block of the answer's own (the page's current ones are
// carried over). Pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "core/json.hpp"
#include "db/product.hpp"

namespace qorva::website {

// The page data, or the fixed reason it cannot be used.
using AssistantPageResult = std::variant<Json, std::string>;

AssistantPageResult normalize_assistant_page_data(const Json& candidate, const Json& current,
                                                  const db::ProductRow& product);

std::optional<Json> normalize_assistant_block(const Json& source, std::size_t position, std::set<std::string>& used_ids);

}  // namespace qorva::website
