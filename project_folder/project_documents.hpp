// The project document reader: what documentation material a user's project
// folder holds (the inspection the interface shows), and the documents'
// text split into sections (the requirement material). Blocking, read-only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "formats/markdown_sections.hpp"
#include "project_folder/project_inspection.hpp"

namespace qorva {

inline constexpr std::size_t kInspectionPreviewDocuments = 120;
inline constexpr std::size_t kInspectionMaxRequirements = 2000;

// Walks the folder (shared/project_walk.hpp), reads the documents of its
// kind and fills the record. Throws ProjectPathError.
ProjectInspection inspect_project_folder(std::string_view folder_text);

// What a reading of a project's material left out. The preview limit of the
// inspection is no bound of the material: only the walk's own bounds and
// documents that cannot be read leave documents out.
struct OmittedProjectDocuments {
    // Documents known and not read: over the size limit, or unreadable, or
    // without text; `paths` holds the first kOmittedPathsShown, sorted.
    std::uint64_t count = 0;
    std::vector<std::string> paths;
    // Folders beyond the depth limit, never listed: their documents are not
    // counted (the first kOmittedPathsShown, sorted).
    std::vector<std::string> unread_folders;
    // The walk stopped at its entry limit: later documents are not counted.
    bool entry_limit_reached = false;

    bool empty() const { return count == 0 && unread_folders.empty() && !entry_limit_reached; }
    friend bool operator==(const OmittedProjectDocuments&, const OmittedProjectDocuments&) = default;
};

inline constexpr std::size_t kOmittedPathsShown = 200;

// {"count", "paths", "unreadFolders", "entryLimitReached"}.
Json to_json(const OmittedProjectDocuments& omitted);
// The same record back; throws JsonShapeError.
OmittedProjectDocuments read_omitted_project_documents(const Json& value, std::string path = {});

struct ProjectMaterial {
    std::vector<ProjectDocumentSection> sections;
    OmittedProjectDocuments omitted;
};

// Every section of every document of the material (the kind's own documents
// for a spec project, every document otherwise), in document order, then
// section order, and what was left out. A folder that cannot be walked gives
// none; past the walk's entry limit, what the walk met until then is read. A
// document that cannot be read or extracted is left out with a warning.
ProjectMaterial read_project_material(std::string_view folder_text);
// The sections of read_project_material.
std::vector<ProjectDocumentSection> read_project_documents(std::string_view folder_text);

}  // namespace qorva
