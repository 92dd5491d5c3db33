// Prompt blocks every agent prompt shares: the document language's name and
// its rules, the module chapter rules, and the marker for an empty value.
#pragma once

#include <string>
#include <string_view>

namespace qorva::agent {

// "English" for a code starting with "en" (trimmed, any case), else "简体中文".
std::string document_language_label(std::string_view code);
std::string render_language_rules_block(std::string_view code);
// The text when it is not blank, else "（无）".
std::string none_marker_if_blank(std::string_view text);
const std::string& module_content_rules_block();

}  // namespace qorva::agent
