/*
 * Turns a project folder into an inspection (previews, requirements, counts) or into material: the
 * sections of its documents with an account of what was left out. Material is made in two steps:
 * take_project_material walks the folder and reads bytes on the calling thread, then
 * parse_project_material takes the text on a shared pool without asking the folder again. An
 * optional cache serves both steps: an equal settled stamp spares the reading, an equal digest
 * spares the extraction. A single document that fails becomes an entry with its reason and the
 * rest go on. inspect_project_folder reads its documents directly, without the cache.
 */
#include "project_folder/project_documents.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <tuple>
#include <variant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/error.hpp"
#include "core/file_stamp.hpp"
#include "core/log.hpp"
#include "core/sha256.hpp"
#include "core/task_executor.hpp"
#include "formats/document_sections.hpp"
#include "formats/document_text.hpp"
#include "formats/text_encoding.hpp"
#include "project_folder/folder_lane.hpp"
#include "project_folder/project_walk.hpp"
#include "core/text.hpp"

namespace qorva {
namespace fs = std::filesystem;

namespace {

// A document that grew past the size limit after the walk.
struct DocumentTooLarge : std::runtime_error {
    // Has its own type so that take_document can report the size instead of a failed reading; it
    // derives from std::runtime_error, so its handler must stand before the one for
    // std::exception. In an inspection this text reaches the skipped list through what().
    DocumentTooLarge() : std::runtime_error("document exceeds the size limit") {}
};

// A document found by the walk, open. It is opened without following a link
// and must still be a regular file within the size limit: the folder may
// have changed since the walk, and a FIFO must never block the reader.
class DocumentFile {
public:
    explicit DocumentFile(const fs::path& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)) {
        // Thrown before folder_answered, so only an open that succeeded moves the watch's last
        // answer.
        if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot open document");
        folder_answered();
        const auto stamp = file_stamp(fd_);
        folder_answered();
        // The destructor does not run for an object whose constructor throws, so each refusal from
        // here on closes the descriptor itself before it throws.
        if (!stamp) {
            ::close(fd_);
            throw std::runtime_error("not a regular file");
        }
        // Checked before read() sizes its buffer from the stamp, so the limit bounds the
        // allocation too. A file of exactly the limit is accepted.
        if (stamp->size > kProjectDocumentMaxBytes) {
            ::close(fd_);
            throw DocumentTooLarge();
        }
        stamp_ = *stamp;
    }
    ~DocumentFile() { ::close(fd_); }
    // The object owns its descriptor; a copy would close the same number a second time, perhaps
    // after another open had been given it.
    DocumentFile(const DocumentFile&) = delete;
    DocumentFile& operator=(const DocumentFile&) = delete;

    const FileStamp& stamp() const { return stamp_; }

    // Reads on from the descriptor's offset, so it is meant to be called once for each object. The
    // buffer has one byte more than the stamped size: for a file stamped at 10 bytes, a first read
    // may fill 10 and the next, with 1 byte of room, returns 0 and ends the loop. A file stamped
    // at exactly the limit that has grown since fills the extra byte too and is refused as too
    // large.
    std::string read() const {
        std::string bytes(static_cast<std::size_t>(stamp_.size) + 1, '\0');
        std::size_t filled = 0;
        while (filled < bytes.size()) {
            const ssize_t got = ::read(fd_, bytes.data() + filled, bytes.size() - filled);
            if (got < 0) {
                // A signal interrupted the call before it gave any bytes; the same range is asked
                // for again.
                if (errno == EINTR) continue;
                throw std::system_error(errno, std::generic_category(), "cannot read document");
            }
            folder_answered();
            if (got == 0) break;
            filled += static_cast<std::size_t>(got);
        }
        if (filled > kProjectDocumentMaxBytes) throw DocumentTooLarge();
        // Cuts off the spare byte, and the tail of zeros when the file turned out shorter than its
        // stamp.
        bytes.resize(filled);
        return bytes;
    }

private:
    int fd_;
    FileStamp stamp_;
};

// Decides by the text of the path alone, which is compared from the project's root and with case.
// Common has no folders of its own and gives false here, so callers go through is_material, which
// accepts everything for that kind.
bool belongs_to_kind(SddKind kind, std::string_view path) {
    switch (kind) {
        case SddKind::SpecKit:
            // The slash in "/spec.md" keeps the match to a whole file name: "a/spec.md" belongs,
            // "a/myspec.md" does not.
            return path.starts_with("specs/") || path.starts_with(".specify/") || path == "spec.md" ||
                   path.ends_with("/spec.md");
        case SddKind::OpenSpec:
            // The archive lies inside the accepted folders, so it has to be excluded explicitly:
            // "openspec/changes/a.md" belongs, "openspec/changes/archive/a.md" does not.
            return (path.starts_with("openspec/") || path.starts_with("docs/openspec/")) &&
                   !path.starts_with("openspec/changes/archive/") && !path.starts_with("docs/openspec/changes/archive/");
        case SddKind::Superpowers:
            return path.starts_with("docs/superpowers/specs/") || path.starts_with("docs/superpowers/plans/");
        case SddKind::Tarvo:
            return is_spec_document_path(path);
        case SddKind::Common:
            break;
    }
    return false;
}

// The temporary file stays open until the whole expression ends, then closes. Failures to open,
// read or extract are thrown on; inspect_project_folder turns them into skipped entries.
std::string document_text(const ProjectDocumentCandidate& candidate) {
    return project_document_kind(candidate.path, DocumentFile(candidate.full_path).read());
}

// Applied to the files the walk set aside as well as to the documents, so a spec project does not
// report an unrelated file as missing from its material.
bool is_material(const ProjectFolderSummary& summary, std::string_view path) {
    return summary.kind == SddKind::Common || belongs_to_kind(summary.kind, path);
}

// The documents of the material, in path order: every candidate for a plain
// project, the kind's own for a spec project; at most `limit`.
std::vector<const ProjectDocumentCandidate*> listed_documents(const ProjectFolderSummary& summary,
                                                              std::size_t limit = SIZE_MAX) {
    // The pointers lead into summary.scan.documents: the summary must outlive the list, and that
    // vector must not be moved or changed while the list is in use.
    std::vector<const ProjectDocumentCandidate*> listed;
    for (const auto& candidate : summary.scan.documents) {
        if (listed.size() == limit) break;
        if (is_material(summary, candidate.path)) listed.push_back(&candidate);
    }
    return listed;
}

std::vector<std::string> sorted(std::vector<std::string> paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The path and the cause stay out of the log: both come from the user's
// project, and the code says what went wrong.
void warn_left_out(std::string_view code) {
    logger("qorva::services::requirements")
        ->warn("failed to {} project document code={} description={}",
               code == "docs.projectDocumentReadFailed" ? "read" : "extract", code, message_from_code(code));
}

// The switch has no default; NoText leaves it by break and shares the general reason at the end.
std::string_view left_out_reason(DocumentTextError::Cause cause) {
    switch (cause) {
        case DocumentTextError::Cause::Locked: return kOmittedLocked;
        case DocumentTextError::Cause::NoTextLayer: return kOmittedWithoutTextLayer;
        case DocumentTextError::Cause::Damaged: return kOmittedDamaged;
        case DocumentTextError::Cause::NoText: break;
    }
    return kOmittedWithoutText;
}

using DocumentSections = std::variant<std::vector<ProjectDocumentSection>, std::string_view>;

DocumentSections answer_of(const CachedProjectDocument& document) {
    // An empty reason comes from the general failure handler in parse_document, which marks a
    // document unreadable without saying why.
    if (!document.readable) return document.unreadable_reason.empty() ? kOmittedWithoutText : document.unreadable_reason;
    return document.sections;
}

// What is read of one document in the folder's lane: its bytes, or what
// the cache keeps of them, or why it is left out. No text is taken here.
TakenProjectDocument take_document(const fs::path& root, const ProjectDocumentCandidate& candidate,
                                   ProjectDocumentCache* cache) {
    // Exactly one of three states leaves this function: omitted is set, read is true with the
    // bytes filled, or neither, which means that kept holds a usable answer. parse_document tests
    // them in that order and relies on it.
    TakenProjectDocument taken;
    taken.path = candidate.path;
    std::optional<DocumentFile> file;
    try {
        file.emplace(candidate.full_path);
    } catch (const DocumentTooLarge&) {
        taken.omitted = kOmittedForSize;
        return taken;
    } catch (const std::exception&) {
        warn_left_out("docs.projectDocumentReadFailed");
        taken.omitted = kOmittedUnreadable;
        return taken;
    }
    // A path cannot contain a null character, so the separator keeps root and file apart: two
    // different pairs cannot join into the same key.
    taken.key = cache ? root.native() + '\0' + candidate.full_path.native() : std::string();
    taken.kept = cache ? cache->find(taken.key) : nullptr;
    // The stamp was taken at opening, before any byte is read, and it is the one the parsed result
    // is stored under.
    taken.stamp = file->stamp();
    // Equal stamps are trusted only when the kept one was settled; otherwise the bytes are read
    // again and parse_document compares their digest.
    if (taken.kept && taken.kept->settled && taken.kept->stamp == taken.stamp) return taken;
    try {
        taken.bytes = file->read();
        taken.read = true;
    } catch (const DocumentTooLarge&) {
        taken.omitted = kOmittedForSize;
    } catch (const std::exception&) {
        warn_left_out("docs.projectDocumentReadFailed");
        taken.omitted = kOmittedUnreadable;
    }
    return taken;
}

// Whether the document's file name holds no extension.
bool candidate_without_extension(std::string_view path) {
    // Only the last part of the path counts, so a dot in a folder's name does not matter:
    // "docs/v1.2/README" has no extension, while ".gitignore" holds a dot and gives false.
    const auto slash = path.rfind('/');
    return (slash == std::string_view::npos ? path : path.substr(slash + 1)).find('.') == std::string_view::npos;
}

// The text of one document taken before: CPU work, no file is asked.
DocumentSections parse_document(TakenProjectDocument& taken, ProjectDocumentCache* cache) {
    if (!taken.omitted.empty()) return taken.omitted;
    // Without a reason and without bytes, take_document returned early on a match in the cache, so
    // kept is not null here.
    if (!taken.read) return answer_of(*taken.kept);
    const auto kept = taken.kept;
    // One reading per document and stamp: a reading that comes while
    // another parses the same document waits for that one.
    const auto parse = [&]() -> std::shared_ptr<const CachedProjectDocument> {
        auto fresh = std::make_shared<CachedProjectDocument>();
        fresh->stamp = taken.stamp;
        // Stored with the stamp, as it decides whether the next take_document may skip reading the
        // file.
        fresh->settled = stamp_settled(fresh->stamp);
        // The digest serves only a later reading through the cache.
        if (cache) fresh->digest = sha256_hex(taken.bytes);
        // The stamp changed or was not settled, but the bytes are the same: the earlier result, a
        // failure included, is carried over without extraction and stored under the new stamp. A
        // document that was touched but not edited therefore costs a reading and a digest only.
        if (kept && kept->digest == fresh->digest) {
            fresh->readable = kept->readable;
            fresh->unreadable_reason = kept->unreadable_reason;
            fresh->sections = kept->sections;
        } else {
            // Counts real extractions; results carried over by digest are not counted.
            if (cache) cache->count_read();
            try {
                // No bytes is no damage, whatever the kind; nor is a text of white space alone.
                const bool unnamed = candidate_without_extension(taken.path);
                const bool unnamed_text = unnamed && is_text_without_extension(taken.path, taken.bytes);
                // An empty file without an extension must not enter this branch, so that it is
                // reported as empty and not as a kind that is not read.
                if (unnamed && !taken.bytes.empty() && !unnamed_text) {
                    // A file without an extension that holds no text (a program).
                    fresh->readable = false;
                    fresh->unreadable_reason = kOmittedKindNotRead;
                } else {
                    if (!taken.bytes.empty()) fresh->sections = project_document_sections(taken.path, taken.bytes);
                    // No sections means an empty document only where the bytes themselves are
                    // text, or where there are none. Other kinds that yield nothing are not marked
                    // as empty here.
                    if (fresh->sections.empty() &&
                        (taken.bytes.empty() || unnamed_text || is_text_document_kind(project_document_extension(taken.path)))) {
                        fresh->readable = false;
                        fresh->unreadable_reason = kOmittedEmpty;
                    }
                }
            } catch (const DocumentEncodingError&) {
                warn_left_out("docs.projectDocumentEncodingUnknown");
                fresh->readable = false;
                fresh->unreadable_reason = kOmittedUnknownEncoding;
            } catch (const DocumentTextError& failure) {
                warn_left_out("docs.projectDocumentExtractFailed");
                fresh->readable = false;
                fresh->unreadable_reason = left_out_reason(failure.cause());
            } catch (const std::exception&) {
                warn_left_out("docs.projectDocumentExtractFailed");
                // The reason stays unset, and answer_of then gives kOmittedWithoutText.
                fresh->readable = false;
            }
        }
        // Unreadable results are stored too, so a damaged document is not extracted again while
        // its bytes stay the same.
        if (cache) cache->store(taken.key, fresh);
        return fresh;
    };
    try {
        const auto document = cache ? cache->read_once(taken.key, taken.stamp, parse) : parse();
        // The bytes are not needed any more.
        std::string().swap(taken.bytes);
        return answer_of(*document);
    } catch (const std::exception&) {
        warn_left_out("docs.projectDocumentReadFailed");
        return kOmittedUnreadable;
    }
}

// The pool the documents' texts are taken on: as many threads as cores, so
// however many readings go on, parsing takes the processor and no more,
// and never a thread of a folder's lane. Never destroyed: a parse may end
// after everything else.
TaskExecutor& parse_pool() {
    // hardware_concurrency may return 0 when the number is not known; the pool then has one
    // thread.
    static auto* pool = new TaskExecutor(std::max(1u, std::thread::hardware_concurrency()));
    return *pool;
}

bool is_markdown(std::string_view extension) { return extension == "md" || extension == "markdown"; }

}  // namespace

// A plain project gets previews of its first documents only. A spec project lists all of its own
// documents, but opens just the Markdown ones, to split them into requirements. A document that
// cannot be read moves from the documents to the skipped list.
ProjectInspection inspect_project_folder(std::string_view folder_text) {
    ProjectFolderSummary summary = read_project_folder(folder_text);
    ProjectInspection inspection;
    inspection.root = std::move(summary.root);
    inspection.name = std::move(summary.name);
    inspection.kind = summary.kind;
    inspection.top_level = std::move(summary.top_level);
    auto& scan = summary.scan;
    inspection.key_files = scan.key_files;
    inspection.skipped = std::move(scan.skipped);
    inspection.code_file_count = scan.code_file_count;
    inspection.directory_count = scan.directory_count;
    inspection.total_bytes = scan.total_bytes;

    const std::size_t limit = summary.kind == SddKind::Common ? kInspectionPreviewDocuments : SIZE_MAX;
    for (const auto* candidate : listed_documents(summary, limit)) {
        InspectionDocument document{candidate->path, candidate->extension, candidate->bytes, 0, {}};
        if (summary.kind == SddKind::Common) {
            try {
                document.preview = text_preview(document_text(*candidate), kInspectionPreviewChars);
            } catch (const std::exception& failure) {
                inspection.skipped.push_back({candidate->path, failure.what()});
                continue;
            }
        } else if (is_markdown(candidate->extension)) {
            std::string text;
            try {
                text = document_text(*candidate);
            } catch (const std::exception& failure) {
                inspection.skipped.push_back({candidate->path, failure.what()});
                continue;
            }
            const auto group = classify_spec_source_path(candidate->path, summary.kind);
            const auto sections = split_markdown_sections(candidate->path, text);
            // The count covers every section, even when the overall cap stops the items below:
            // with room for 2 more, a document of 5 sections counts 5 and adds 2.
            document.requirement_count = sections.size();
            for (const auto& section : sections) {
                if (inspection.requirements.size() >= kInspectionMaxRequirements) break;
                inspection.requirements.push_back(requirement_item_from_section(
                    group, section.source_path, section.title, static_cast<std::int64_t>(section.section_index),
                    section.body));
            }
        }
        inspection.documents.push_back(std::move(document));
    }
    // One entry stands for all documents past the preview limit: 3 beyond it give "3 more
    // documents". Its leading ellipsis is not ASCII, so the sort below puts it after paths that
    // begin with an ASCII character.
    if (summary.kind == SddKind::Common && scan.documents.size() > kInspectionPreviewDocuments) {
        const auto left_out = scan.documents.size() - kInspectionPreviewDocuments;
        inspection.skipped.push_back(
            {"\u2026 " + std::to_string(left_out) + " more documents", "document preview limit reached"});
    }

    for (const auto& [language, files] : scan.languages) inspection.code_languages.push_back({language, files});
    // Most files first, ties by name: c 3, go 3 and rust 7 become rust, c, go.
    std::stable_sort(inspection.code_languages.begin(), inspection.code_languages.end(),
                     [](const auto& a, const auto& b) { return a.files != b.files ? a.files > b.files : a.language < b.language; });
    std::stable_sort(inspection.skipped.begin(), inspection.skipped.end(),
                     [](const auto& a, const auto& b) { return a.path < b.path; });
    // Sorted after the cap was applied, so the order of the documents, not this one, decides which
    // requirements are kept.
    std::stable_sort(inspection.requirements.begin(), inspection.requirements.end(), [](const auto& a, const auto& b) {
        return std::tie(a.change_order, a.change_label, a.group_order, a.group_label, a.source_path, a.section_index) <
               std::tie(b.change_order, b.change_label, b.group_order, b.group_label, b.source_path, b.section_index);
    });
    return inspection;
}

namespace {

// An object member whose every value is a T; absent or null gives none.
template <class T>
std::map<std::string, T> read_text_map(const RecordReader& reader, std::string_view key) {
    std::map<std::string, T> out;
    const Json* member = reader.find(key);
    if (member == nullptr || member->is_null()) return out;
    if (!member->is_object()) detail::throw_type(reader.member_path(key), *member, "a map");
    for (const auto& [name, value] : member->items()) {
        // The entry's name is added to the member's path, so an error points at the very value
        // that has the wrong type.
        out.emplace(name, json_value_as<T>(value, reader.member_path(key) + "." + name));
    }
    return out;
}

}  // namespace

OmittedProjectDocuments omitted_project_documents(std::vector<OmittedProjectDocument> left_out,
                                                  std::vector<std::string> unread_folders, bool entry_limit_reached,
                                                  std::string entry_limit_path) {
    OmittedProjectDocuments omitted;
    // Taken from the list itself, so count, paths and the sum of reason_counts agree. Two files
    // for size and one link give count 3 and reason counts of 2 and 1.
    omitted.count = left_out.size();
    std::sort(left_out.begin(), left_out.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    for (auto& document : left_out) {
        ++omitted.reason_counts[std::string(document.reason)];
        // Must come before the move below, which empties document.path.
        omitted.reasons[document.path] = std::string(document.reason);
        omitted.paths.push_back(std::move(document.path));
    }
    omitted.unread_folders = sorted(std::move(unread_folders));
    omitted.entry_limit_reached = entry_limit_reached;
    if (entry_limit_reached) omitted.entry_limit_path = std::move(entry_limit_path);
    return omitted;
}

Json to_json(const OmittedProjectDocuments& omitted) {
    Json out = Json::object();
    out["count"] = omitted.count;
    // Derived from the other fields for whoever reads the JSON; read_omitted_project_documents
    // does not read it back.
    out["countKnown"] = omitted.count_known();
    out["paths"] = omitted.paths;
    out["reasons"] = omitted.reasons;
    out["reasonCounts"] = omitted.reason_counts;
    out["unreadFolders"] = omitted.unread_folders;
    out["entryLimitReached"] = omitted.entry_limit_reached;
    out["entryLimitPath"] = omitted.entry_limit_reached ? Json(omitted.entry_limit_path) : Json(nullptr);
    return out;
}

OmittedProjectDocuments read_omitted_project_documents(const Json& value, std::string path) {
    const RecordReader reader(value, "OmittedProjectDocuments", std::move(path));
    const auto texts = [&](std::string_view key) {
        return reader.required_record(key, [](const Json& list, const std::string& at) {
            return json_array_as<std::string>(list, at);
        });
    };
    // Filled by position, so it depends on the order of the struct's members; paths and
    // unreadFolders have the same type, and exchanging them would still compile. These four must
    // be present, while the two maps read below may be absent or null.
    OmittedProjectDocuments omitted{reader.required<std::uint64_t>("count"), texts("paths"), texts("unreadFolders"),
                                    reader.required<bool>("entryLimitReached"), {}, {}};
    omitted.reasons = read_text_map<std::string>(reader, "reasons");
    omitted.reason_counts = read_text_map<std::uint64_t>(reader, "reasonCounts");
    // A record written before "entryLimitPath" reads without it.
    if (const Json* where = reader.find("entryLimitPath"); where != nullptr && !where->is_null()) {
        omitted.entry_limit_path = json_value_as<std::string>(*where, reader.member_path("entryLimitPath"));
    }
    return omitted;
}

TakenProjectMaterial take_project_material(std::string_view folder_text, ProjectDocumentCache* cache,
                                           const std::function<void(std::size_t, std::size_t)>& answered) {
    TakenProjectMaterial taken;
    ProjectFolderSummary summary;
    try {
        summary = read_project_folder(folder_text, true);
    } catch (const ProjectPathError& failure) {
        // A folder that is there but could not be read (a share answering
        // I/O errors, a folder this server may not open) is told as such:
        // an empty material would read as a folder with nothing in it.
        if (failure.kind() == ProjectPathErrorKind::Unreadable) {
            const std::string detail = "cannot read the material folder: " + std::string(failure.what());
            // A storage error is reported as a storage failure, any other unreadable folder as a
            // bad request with the code of its kind. What is thrown here leaves the function: the
            // handlers below belong to the same try and do not catch it.
            if (storage_error_of(failure.system_error())) throw storage_failure(failure.system_error(), detail);
            throw bad_request_with_detail(project_path_error_code(failure.kind()), detail);
        }
        return taken;
    } catch (const ApiError&) {
        // Passed on unchanged, while the handler below answers other failures with an empty
        // material.
        throw;
    } catch (const std::exception&) {
        return taken;
    }
    for (const auto& path : summary.scan.oversized_documents) {
        if (is_material(summary, path)) taken.left_out.push_back({path, kOmittedForSize});
    }
    for (const auto& path : summary.scan.linked_documents) {
        if (is_material(summary, path)) taken.left_out.push_back({path, kOmittedLink});
    }
    for (const auto& path : summary.scan.unread_format_documents) {
        if (is_material(summary, path)) taken.left_out.push_back({path, kOmittedFormatNotRead});
    }
    for (const auto& path : summary.scan.unread_kind_files) {
        if (is_material(summary, path)) taken.left_out.push_back({path, kOmittedKindNotRead});
    }
    const auto listed = listed_documents(summary);
    // Tells the total before the first document is opened, then again after each one: 2 documents
    // give (2, 0), (2, 1), (2, 2). A document that was left out counts as well.
    if (answered) answered(listed.size(), 0);
    taken.documents.reserve(listed.size());
    for (const auto* candidate : listed) {
        taken.documents.push_back(take_document(summary.scan.root, *candidate, cache));
        if (answered) answered(listed.size(), taken.documents.size());
    }
    // Moved only after the loop, whose candidates still point into the scan.
    taken.unread_folders = std::move(summary.scan.unread_folders);
    taken.entry_limit_reached = summary.scan.entry_limit_reached;
    taken.entry_limit_path = std::move(summary.scan.entry_limit_path);
    return taken;
}

ProjectMaterial parse_project_material(TakenProjectMaterial taken, ProjectDocumentCache* cache,
                                       const std::function<void(std::size_t)>& parsed) {
    const std::size_t count = taken.documents.size();
    // Shared with the pool's tasks, which may still be leaving when the
    // last result is in.
    struct Parsing {
        std::mutex mutex;
        std::condition_variable done;
        std::size_t finished = 0;
        std::vector<DocumentSections> results;
    };
    const auto parsing = std::make_shared<Parsing>();
    parsing->results.resize(count);
    // Holds the callback by reference, which is sound because the callback runs under the mutex:
    // the waiter cannot see the last count, and so cannot return, before that call is over. Calls
    // therefore come one at a time with 1, 2, 3 and so on, and a slow callback holds up the other
    // tasks.
    const auto finish = [parsing, &parsed](std::size_t index, DocumentSections result) {
        std::lock_guard lock(parsing->mutex);
        parsing->results[index] = std::move(result);
        ++parsing->finished;
        if (parsed) parsed(parsing->finished);
        parsing->done.notify_all();
    };
    for (std::size_t index = 0; index < count; ++index) {
        // The tasks work on elements of this vector directly; it must not be resized or destroyed
        // before the wait below has ended.
        auto* document = &taken.documents[index];
        // What needs no parse is answered here at once.
        if (!document->read) {
            finish(index, parse_document(*document, cache));
            continue;
        }
        const bool posted =
            parse_pool().post([finish, index, document, cache] { finish(index, parse_document(*document, cache)); });
        // A task the pool did not take is parsed on this thread; otherwise finished would never
        // reach count and the wait would not end.
        if (!posted) finish(index, parse_document(*document, cache));
    }
    {
        std::unique_lock lock(parsing->mutex);
        // With no documents the condition holds at once.
        parsing->done.wait(lock, [&] { return parsing->finished == count; });
    }
    // Read without the mutex, since no task writes a result once all are counted. Each result sits
    // at its document's index, so the sections keep the documents' order whatever order the parses
    // ended in.
    auto& results = parsing->results;
    ProjectMaterial material;
    std::vector<OmittedProjectDocument> left_out = std::move(taken.left_out);
    for (std::size_t index = 0; index < count; ++index) {
        if (const auto* reason = std::get_if<std::string_view>(&results[index])) {
            left_out.push_back({taken.documents[index].path, *reason});
            continue;
        }
        auto& sections = std::get<std::vector<ProjectDocumentSection>>(results[index]);
        std::move(sections.begin(), sections.end(), std::back_inserter(material.sections));
    }
    material.omitted = omitted_project_documents(std::move(left_out), std::move(taken.unread_folders),
                                                 taken.entry_limit_reached, std::move(taken.entry_limit_path));
    return material;
}

// Runs both steps on the calling thread, which also waits for the pool. The callback comes once
// after the listing and once for each document taken, so 5 documents give 6 calls; parsing reports
// nothing.
ProjectMaterial read_project_material(std::string_view folder_text, ProjectDocumentCache* cache,
                                      const std::function<void()>& answered) {
    auto taken = take_project_material(folder_text, cache, [&](std::size_t, std::size_t) {
        if (answered) answered();
    });
    return parse_project_material(std::move(taken), cache);
}

// Drops the account of what was left out, so an empty result does not tell an empty folder from
// one whose documents were all omitted.
std::vector<ProjectDocumentSection> read_project_documents(std::string_view folder_text, ProjectDocumentCache* cache) {
    return read_project_material(folder_text, cache).sections;
}

}  // namespace qorva
