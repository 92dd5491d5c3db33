// The prompts of the two outline agent jobs: the full outline generation and
// the scoped adjustment of one module or feature. Both are fixed Chinese
// templates rendered in one pass, followed by the section that tells the
// agent which shell runs its commands.
#pragma once

#include <string>

#include "services/llm/prompt_template.hpp"

namespace qorva::outline {

// Values for PROJECT_NAME, PROJECT_ROOT, DOCUMENT_LANGUAGE,
// DOCUMENT_LANGUAGE_RULES, SCAN_POLICY, PROJECT_MODE, PROJECT_MODE_REASON,
// SDD_SPEC_FILES, OUTLINE_SCAN_STRATEGY, EXISTING_OUTLINE, USER_NOTES.
std::string render_outline_generation_prompt(const TemplateValues& values);
// The same first ten minus EXISTING_OUTLINE, plus SCOPE_PATH, SCOPE_TITLE,
// SCOPE_LEVEL, SCOPE_DEPTH, SCOPE_ID, CHILD_LEVELS, EXISTING_SCOPE_OUTLINE.
std::string render_outline_adjustment_prompt(const TemplateValues& values);

// "## Windows 命令执行" (PowerShell) on Windows, "## Linux 命令执行" (bash)
// elsewhere; no line break after the last line.
const std::string& agent_shell_section();

}  // namespace qorva::outline
