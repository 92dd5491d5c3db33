// The check every agent that works in a product's project folder passes
// before it starts: the folder exists, is a folder, and is not one whose
// whole content the agent must never be let loose on.
#pragma once

#include <filesystem>

namespace qorva::agent {

// 400 "exploration.projectRootMissing", "exploration.projectRootNotDirectory",
// or "exploration.projectRootUnsafe" for "/", the home folder and the data root.
void check_project_root(const std::filesystem::path& data_root, const std::filesystem::path& project_root);

}  // namespace qorva::agent
