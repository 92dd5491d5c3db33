// The one prompt a direct-write agent receives: the targets with the node
// ids its tools expect, the outline, the user's notes and the rule blocks.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "services/direct_write/run_record.hpp"
#include "services/docs_store/outline.hpp"

namespace qorva::direct_write {

// The rules shared with the exploration agent: the actual UI is the source of truth.
const std::string& ui_source_of_truth_rules_block();

// The target list: one "### 目标 i/N · title" section per target.
std::string render_direct_write_targets(const DirectWriteRun& run, const docs_store::OutlineDocument& outline);

std::string build_direct_write_prompt(std::string_view product_name, const std::filesystem::path& project_root,
                                      const DirectWriteRun& run, const docs_store::OutlineDocument& outline,
                                      std::string_view language_code);

}  // namespace qorva::direct_write
