// The demo product: the example project downloaded from the configured CDN,
// unpacked under "<working folder>/projects" and registered as a web product.
#pragma once

#include <string_view>

#include "services/products/records/product_view.hpp"

namespace qorva {

struct AppState;

inline constexpr std::string_view kDemoProjectName = "local-practice-software-testing";

// The live demo product when one exists for the demo folder (nothing is
// downloaded), else a new one. One demo request runs at a time. Throws
// ApiError: 400 "demo.invalidLocale", 502 "demo.downloadFailed", 400
// "demo.tooLarge", the extraction's and product creation's errors.
ProductView create_demo_project(const AppState& state, std::string_view locale);

}  // namespace qorva
