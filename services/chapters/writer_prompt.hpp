// The chapter writer's system text and the document-language rule block.
//
// These blocks are shared with the outline agents; the outline subsystem's
// prompt blocks take them over once they exist, and these functions then
// forward to them.
#pragma once

#include <string>
#include <string_view>

namespace qorva::chapters {

// "English" for codes beginning "en" (trimmed, any letter case), else "简体中文".
std::string document_language_label(std::string_view language_code);

// The block beginning "## 文档输出语言（强制）" for the code's language.
std::string render_language_rules_block(std::string_view language_code);

// The system text of chapter writing: rules, language block and the module
// content rules.
std::string chapter_writer_system_prompt(std::string_view language_code);

}  // namespace qorva::chapters
