// Extraction without a model: a module per requirement file or scope, a
// feature per section title, a scenario per section from its first step-like
// line. Used when no model is configured and when the model yields nothing.
#pragma once

#include <string_view>
#include <vector>

#include "services/extraction/chunks.hpp"
#include "services/extraction/result.hpp"

namespace qorva::extraction {

// Whole (unchunked) items in the run's order. Pure; never fails.
std::vector<ExtractedModule> extract_modules_by_rules(const std::vector<ExtractionSourceItem>& items,
                                                      std::string_view product_name, std::string_view document_language);

}  // namespace qorva::extraction
