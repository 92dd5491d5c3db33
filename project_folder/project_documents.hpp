// The project document reader: what documentation material a user's project
// folder holds (the inspection the interface shows), and the documents'
// text split into sections (the requirement material). Blocking, read-only.
#pragma once

#include <string_view>
#include <vector>

#include "formats/markdown_sections.hpp"
#include "project_folder/project_inspection.hpp"

namespace qorva {

inline constexpr std::size_t kInspectionPreviewDocuments = 120;
inline constexpr std::size_t kInspectionMaxRequirements = 2000;

// Walks the folder (shared/project_walk.hpp), reads the documents of its
// kind and fills the record. Throws ProjectPathError.
ProjectInspection inspect_project_folder(std::string_view folder_text);

// Every section of every document the inspection lists, in document order,
// then section order. A folder that cannot be inspected gives none; a
// document that cannot be read or extracted is left out with a warning.
std::vector<ProjectDocumentSection> read_project_documents(std::string_view folder_text);

}  // namespace qorva
