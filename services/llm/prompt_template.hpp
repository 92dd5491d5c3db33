// Filling "{{NAME}}" placeholders of the built-in prompt templates.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qorva {

using TemplateValues = std::vector<std::pair<std::string, std::string>>;

// Replaces every placeholder whose name (taken literally, byte for byte) has a
// pair; the first pair of a name wins; values are never scanned again and
// placeholders without a pair stay as written.
std::string render_prompt_template(std::string_view template_text, const TemplateValues& values);

}  // namespace qorva
