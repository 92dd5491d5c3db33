// The checked, bounded walk of a user's project folder: where it really is,
// which spec tool wrote it, and what the walk met (document candidates, key
// files, languages, skipped entries). Blocking and read-only; nothing is
// opened or followed, files are only looked at by name and size.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "project_folder/project_inspection.hpp"
#include "project_folder/sdd_sources.hpp"

namespace qorva {

inline constexpr unsigned kProjectWalkMaxDepth = 16;
inline constexpr std::uint64_t kProjectWalkMaxEntries = 25'000;
inline constexpr std::uint64_t kProjectDocumentMaxBytes = 10'485'760;

enum class ProjectPathErrorKind {
    Required = 0,
    NotAbsolute = 1,
    NotFound = 2,
    NotDirectory = 3,
    Unreadable = 4,
    // Readable, but more than kProjectWalkMaxEntries files and folders.
    EntryLimitExceeded = 5,
};

// "project.pathRequired", "project.pathNotAbsolute", "project.pathNotFound",
// "project.pathNotDirectory", "project.pathUnreadable", "project.entryLimitExceeded".
std::string_view project_path_error_code(ProjectPathErrorKind kind);

class ProjectPathError : public std::exception {
public:
    ProjectPathError(ProjectPathErrorKind kind, std::string text, int system_error = 0)
        : kind_(kind), text_(std::move(text)), system_error_(system_error) {}
    ProjectPathErrorKind kind() const noexcept { return kind_; }
    // The system's error number behind an unreadable folder (EIO, EACCES), 0 when none.
    int system_error() const noexcept { return system_error_; }
    std::string_view code() const noexcept { return project_path_error_code(kind_); }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    ProjectPathErrorKind kind_;
    std::string text_;
    int system_error_;
};

struct ProjectDocumentCandidate {
    std::string path;  // relative, "/" form
    std::string extension;
    std::filesystem::path full_path;
    std::uint64_t bytes = 0;
};

// What the walk collects, in the order it met things: each folder's entries
// in the byte order of their names, so a folder past the entry limit always
// gives the same documents.
struct ProjectScanState {
    std::filesystem::path root;
    std::vector<ProjectDocumentCandidate> documents;
    std::vector<std::string> key_files;
    std::vector<InspectionSkippedEntry> skipped;
    // Of the skipped entries, those that leave documents out: documents over
    // the size limit, and folders beyond the depth limit (never listed).
    std::vector<std::string> oversized_documents;
    std::vector<std::string> unread_folders;
    // Links the walk does not follow that may stand for documents: a link
    // named as a document, or one without an extension (a folder, often).
    std::vector<std::string> linked_documents;
    // Documents of a format whose text is not read (".doc", ".odt", ".rtf").
    std::vector<std::string> unread_format_documents;
    // The other files the walk met and nothing reads: no document, no
    // source file of a language (HTML, also a document, excepted), no key
    // file, not hidden (".DS_Store", ".gitignore" are no one's material):
    // ".epub", ".pages", a text without an extension, images.
    std::vector<std::string> unread_kind_files;
    // Past the entry limit: the path of the first entry the walk did not
    // meet, where the folder was cut.
    std::string entry_limit_path;
    std::map<std::string, std::uint64_t> languages;
    std::uint64_t code_file_count = 0;
    std::uint64_t directory_count = 0;
    std::uint64_t total_bytes = 0;
    std::uint64_t entries_met = 0;
    // Set before the walk: the entry limit ends the walk where it is reached
    // (`entry_limit_reached`) instead of failing it.
    bool stop_at_entry_limit = false;
    bool entry_limit_reached = false;
};

// Walks `folder` (at `depth` below the root) into `state`. Throws
// ProjectPathError Unreadable for a folder or entry that cannot be read, and
// EntryLimitExceeded past the entry limit.
void scan_project_directory(const std::filesystem::path& folder, unsigned depth, ProjectScanState& state);

struct ProjectFolderSummary {
    std::string root;  // canonical path as text, U+FFFD for what cannot be shown
    std::string name;  // the folder's own name, or "project"
    SddKind kind = SddKind::Common;
    std::vector<std::string> top_level;  // sorted, at most 80
    ProjectScanState scan;  // documents sorted by path, key files sorted and unique
};

// Trims and checks the folder text, canonicalises it and walks it. Throws
// ProjectPathError; past the entry limit too, unless `stop_at_entry_limit`
// keeps what the walk met until then.
ProjectFolderSummary read_project_folder(std::string_view folder_text, bool stop_at_entry_limit = false);

}  // namespace qorva
