// Product creation: the name rule, the local and remote name checks, the
// root and docs folders, the row.
#pragma once

#include <mutex>
#include <string_view>

#include "services/products/product_input.hpp"
#include "services/products/records/product_view.hpp"

namespace qorva {

struct AppState;

// Creates the product and its docs folder and gives its view. Creations run
// one at a time in this process, so two of one name give one product and one
// 409, and two on one root never leave a row without its docs folder. Throws
// ApiError (validation, name, root folder, language slot, platform, 500;
// 400 "product.docsPathLinked" for a docs folder reached through a link).
// `name_rule` Check applies validate_product_name; BuiltIn is only for the
// system's own products (the demo), whose fixed names predate the rule: the
// local and remote name checks still run.
enum class NameRule { Check, BuiltIn };
ProductView create_product(const AppState& state, ProductInput input, NameRule name_rule = NameRule::Check);

// Serialises the checks and writes of every product creation in this
// process; a project clone makes its product under it too.
std::timed_mutex& product_creation_lock();

// An ASCII letter, then ASCII letters, digits and "_"; else 400
// "product.name.invalid" with field "name".
void validate_product_name(std::string_view name);

}  // namespace qorva
