// What the generation and the adjustment job share before and after the
// agent: the project folder checks, the prompt values every outline prompt
// has, and the run details of the request log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "db/product.hpp"
#include "core/json.hpp"
#include "services/llm/prompt_template.hpp"
#include "services/outline/jobs/project_mode.hpp"

namespace qorva::outline {

// The stored folder trimmed; 400 "outline.projectRootRequired" when blank.
std::string required_project_root(const db::ProductRow& product);
// Its canonical form; 400 "outline.projectRootUnavailable" when it cannot
// be resolved or is not a folder.
std::filesystem::path canonical_project_root(const std::string& root);

// PROJECT_NAME … USER_NOTES without EXISTING_OUTLINE.
TemplateValues common_prompt_values(const db::ProductRow& product, const std::filesystem::path& root,
                                    bool supplement_code, const ProjectModeDecision& decision,
                                    const std::optional<std::string>& notes);
// scanPolicy, projectMode, specFileCount, implementationScanAllowed, userNotesLength.
Json common_run_details(bool supplement_code, const ProjectModeDecision& decision,
                        const std::optional<std::string>& notes);

}  // namespace qorva::outline
