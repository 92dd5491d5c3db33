// The project document reader: what documentation material a user's project
// folder holds (the inspection the interface shows), and the documents'
// text split into sections (the requirement material). Blocking, read-only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_stamp.hpp"
#include "core/json.hpp"
#include "formats/markdown_sections.hpp"
#include "project_folder/document_cache.hpp"
#include "project_folder/project_inspection.hpp"

namespace qorva {

inline constexpr std::size_t kInspectionPreviewDocuments = 120;
inline constexpr std::size_t kInspectionMaxRequirements = 2000;

// Walks the folder (shared/project_walk.hpp), reads the documents of its
// kind and fills the record. Throws ProjectPathError.
ProjectInspection inspect_project_folder(std::string_view folder_text);

// Why a document was left out: over the size limit, not readable (gone,
// a link, no right), no text could be taken from it (or, for a PDF, it is
// locked or has no text layer), its text's encoding could not be told, a
// link the walk does not follow, or, in a run that packs the material into
// model requests, pieces of it past the chunk limit.
inline constexpr std::string_view kOmittedForSize = "size limit";
inline constexpr std::string_view kOmittedUnreadable = "unreadable";
inline constexpr std::string_view kOmittedWithoutText = "no text";
inline constexpr std::string_view kOmittedUnknownEncoding = "unknown encoding";
inline constexpr std::string_view kOmittedLink = "link";
// A PDF that opens only with a user password, and one that holds no text at
// all (a scan of its pages).
inline constexpr std::string_view kOmittedLocked = "locked";
inline constexpr std::string_view kOmittedWithoutTextLayer = "no text layer";
inline constexpr std::string_view kOmittedForChunkLimit = "chunk limit";
// A document cut short or broken (a DOCX whose archive or body cannot be
// read, a PDF poppler cannot open), and one of a format whose text is not
// read (".doc", ".odt", ".rtf").
inline constexpr std::string_view kOmittedDamaged = "damaged";
inline constexpr std::string_view kOmittedFormatNotRead = "format not read";
// A document with no bytes, or a text one with white space alone: nothing
// to read, and nothing broken. A file of a kind no reader here takes
// (".epub", ".html", ".pages", a file without an extension).
inline constexpr std::string_view kOmittedEmpty = "empty";
inline constexpr std::string_view kOmittedKindNotRead = "not a kind that is read";
// A document read whole but for passages whose encoding could not be told
// (shown as U+FFFD): not left out, named beside those that are.
inline constexpr std::string_view kEncodingUnknownInPart = "unknown encoding in part";

// What a reading of a project's material left out. The preview limit of the
// inspection is no bound of the material: only the walk's own bounds and
// documents that cannot be read leave documents out.
struct OmittedProjectDocuments {
    // Documents known and not read, exactly; `paths` holds every one of
    // them, sorted, and `reasons` the reason of each.
    std::uint64_t count = 0;
    std::vector<std::string> paths;
    // Folders beyond the depth limit, never listed: their documents are not
    // counted (every one, sorted).
    std::vector<std::string> unread_folders;
    // The walk stopped at its entry limit: later documents are not counted.
    // `entry_limit_path` is where: the first entry it did not meet.
    bool entry_limit_reached = false;
    std::string entry_limit_path;
    // Path of `paths` -> its reason; reason -> how many of `count` it left out.
    std::map<std::string, std::string> reasons;
    std::map<std::string, std::uint64_t> reason_counts;

    // Whether `count` is every document left out: a folder never listed, or
    // a walk stopped at its limit, makes it a lower bound.
    bool count_known() const { return unread_folders.empty() && !entry_limit_reached; }
    bool empty() const { return count == 0 && unread_folders.empty() && !entry_limit_reached; }
    friend bool operator==(const OmittedProjectDocuments&, const OmittedProjectDocuments&) = default;
};

struct OmittedProjectDocument {
    std::string path;
    std::string_view reason;  // one of the kOmitted… words
};

// The record of `left_out` (each document once), the folders never listed
// and where the walk stopped at its limit (empty when it did not).
OmittedProjectDocuments omitted_project_documents(std::vector<OmittedProjectDocument> left_out,
                                                  std::vector<std::string> unread_folders = {},
                                                  bool entry_limit_reached = false, std::string entry_limit_path = {});

// {"count", "countKnown", "paths", "reasons", "reasonCounts", "unreadFolders",
// "entryLimitReached", "entryLimitPath" (a text, null when not reached)}.
Json to_json(const OmittedProjectDocuments& omitted);
// The same record back (a record written before "reasons" reads without
// them); throws JsonShapeError.
OmittedProjectDocuments read_omitted_project_documents(const Json& value, std::string path = {});

struct ProjectMaterial {
    std::vector<ProjectDocumentSection> sections;
    OmittedProjectDocuments omitted;
};

// One document of the material as it was read from the folder, before its
// text is taken: the bytes (`read`), or what the cache kept of them, or why
// it is left out (`omitted`).
struct TakenProjectDocument {
    std::string path;  // relative to the folder
    std::string_view omitted;
    bool read = false;
    std::string bytes;
    FileStamp stamp;
    std::string key;  // the cache's
    std::shared_ptr<const CachedProjectDocument> kept;
};

// What the walk and the reads of a material found, in document order.
struct TakenProjectMaterial {
    std::vector<TakenProjectDocument> documents;
    std::vector<OmittedProjectDocument> left_out;
    std::vector<std::string> unread_folders;
    bool entry_limit_reached = false;
    std::string entry_limit_path;
};

// The two halves of read_project_material. Taking asks the folder (the walk
// and each document's bytes: run it in the folder's lane) and takes no
// text; `answered` is told how many documents the material lists and how
// many are taken, once the walk is done and after each document. Parsing
// asks no file: the texts are taken on a pool as large as the cores (never
// a lane's thread), and `parsed` is told how many documents are done.
TakenProjectMaterial take_project_material(std::string_view folder_text, ProjectDocumentCache* cache = nullptr,
                                           const std::function<void(std::size_t documents, std::size_t taken)>& answered = {});
ProjectMaterial parse_project_material(TakenProjectMaterial taken, ProjectDocumentCache* cache = nullptr,
                                       const std::function<void(std::size_t parsed)>& parsed = {});

// Every section of every document of the material (the kind's own documents
// for a spec project, every document otherwise), in document order, then
// section order, and what was left out. A folder that cannot be walked gives
// none; past the walk's entry limit, what the walk met until then is read. A
// document that cannot be read or extracted is left out with a warning.
// With a cache, a document that has not changed since it was kept is not
// read again. `answered`, when given, is told each time the folder has
// answered (its walk done, each document read), for a waiter that gives up
// a folder gone quiet.
ProjectMaterial read_project_material(std::string_view folder_text, ProjectDocumentCache* cache = nullptr,
                                      const std::function<void()>& answered = {});
// The sections of read_project_material.
std::vector<ProjectDocumentSection> read_project_documents(std::string_view folder_text,
                                                           ProjectDocumentCache* cache = nullptr);

}  // namespace qorva
