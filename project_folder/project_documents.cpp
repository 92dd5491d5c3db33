#include "project_folder/project_documents.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <system_error>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/error.hpp"
#include "core/log.hpp"
#include "formats/document_sections.hpp"
#include "formats/document_text.hpp"
#include "project_folder/project_walk.hpp"
#include "core/text.hpp"

namespace qorva {
namespace fs = std::filesystem;

namespace {

// Reads a document found by the walk. It is opened without following a link
// and must still be a regular file within the size limit: the folder may
// have changed since the walk, and a FIFO must never block the reader.
std::string read_document_bytes(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open document");
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw std::system_error(errno, std::generic_category(), "cannot read document");
    if (!S_ISREG(info.st_mode)) throw std::runtime_error("not a regular file");
    if (static_cast<std::uint64_t>(info.st_size) > kProjectDocumentMaxBytes) {
        throw std::runtime_error("document exceeds the size limit");
    }
    std::string bytes(static_cast<std::size_t>(info.st_size) + 1, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "cannot read document");
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > kProjectDocumentMaxBytes) throw std::runtime_error("document exceeds the size limit");
    bytes.resize(filled);
    return bytes;
}

bool belongs_to_kind(SddKind kind, std::string_view path) {
    switch (kind) {
        case SddKind::SpecKit:
            return path.starts_with("specs/") || path.starts_with(".specify/") || path == "spec.md" ||
                   path.ends_with("/spec.md");
        case SddKind::OpenSpec:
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

std::string document_text(const ProjectDocumentCandidate& candidate) {
    return project_document_kind(candidate.path, read_document_bytes(candidate.full_path));
}

bool is_material(const ProjectFolderSummary& summary, std::string_view path) {
    return summary.kind == SddKind::Common || belongs_to_kind(summary.kind, path);
}

// The documents of the material, in path order: every candidate for a plain
// project, the kind's own for a spec project; at most `limit`.
std::vector<const ProjectDocumentCandidate*> listed_documents(const ProjectFolderSummary& summary,
                                                              std::size_t limit = SIZE_MAX) {
    std::vector<const ProjectDocumentCandidate*> listed;
    for (const auto& candidate : summary.scan.documents) {
        if (listed.size() == limit) break;
        if (is_material(summary, candidate.path)) listed.push_back(&candidate);
    }
    return listed;
}

std::vector<std::string> first_sorted(std::vector<std::string> paths) {
    std::sort(paths.begin(), paths.end());
    if (paths.size() > kOmittedPathsShown) paths.resize(kOmittedPathsShown);
    return paths;
}

bool is_markdown(std::string_view extension) { return extension == "md" || extension == "markdown"; }

}  // namespace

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
    if (summary.kind == SddKind::Common && scan.documents.size() > kInspectionPreviewDocuments) {
        const auto left_out = scan.documents.size() - kInspectionPreviewDocuments;
        inspection.skipped.push_back(
            {"\u2026 " + std::to_string(left_out) + " more documents", "document preview limit reached"});
    }

    for (const auto& [language, files] : scan.languages) inspection.code_languages.push_back({language, files});
    std::stable_sort(inspection.code_languages.begin(), inspection.code_languages.end(),
                     [](const auto& a, const auto& b) { return a.files != b.files ? a.files > b.files : a.language < b.language; });
    std::stable_sort(inspection.skipped.begin(), inspection.skipped.end(),
                     [](const auto& a, const auto& b) { return a.path < b.path; });
    std::stable_sort(inspection.requirements.begin(), inspection.requirements.end(), [](const auto& a, const auto& b) {
        return std::tie(a.change_order, a.change_label, a.group_order, a.group_label, a.source_path, a.section_index) <
               std::tie(b.change_order, b.change_label, b.group_order, b.group_label, b.source_path, b.section_index);
    });
    return inspection;
}

Json to_json(const OmittedProjectDocuments& omitted) {
    Json out = Json::object();
    out["count"] = omitted.count;
    out["paths"] = omitted.paths;
    out["unreadFolders"] = omitted.unread_folders;
    out["entryLimitReached"] = omitted.entry_limit_reached;
    return out;
}

OmittedProjectDocuments read_omitted_project_documents(const Json& value, std::string path) {
    const RecordReader reader(value, "OmittedProjectDocuments", std::move(path));
    const auto texts = [&](std::string_view key) {
        return reader.required_record(key, [](const Json& list, const std::string& at) {
            return json_array_as<std::string>(list, at);
        });
    };
    return {reader.required<std::uint64_t>("count"), texts("paths"), texts("unreadFolders"),
            reader.required<bool>("entryLimitReached")};
}

ProjectMaterial read_project_material(std::string_view folder_text) {
    ProjectMaterial material;
    ProjectFolderSummary summary;
    try {
        summary = read_project_folder(folder_text, true);
    } catch (const std::exception&) {
        return material;
    }
    std::vector<std::string> left_out;
    for (const auto& path : summary.scan.oversized_documents) {
        if (is_material(summary, path)) left_out.push_back(path);
    }
    for (const auto* candidate : listed_documents(summary)) {
        std::string bytes;
        try {
            bytes = read_document_bytes(candidate->full_path);
        } catch (const std::exception&) {
            // The path and the cause stay out of the log: both come from the
            // user's project, and the code says what went wrong.
            logger("qorva::services::requirements")
                ->warn("failed to read project document code=docs.projectDocumentReadFailed description={}",
                       message_from_code("docs.projectDocumentReadFailed"));
            left_out.push_back(candidate->path);
            continue;
        }
        std::vector<ProjectDocumentSection> document_sections;
        try {
            document_sections = project_document_sections(candidate->path, bytes);
        } catch (const std::exception&) {
            logger("qorva::services::requirements")
                ->warn("failed to extract project document code=docs.projectDocumentExtractFailed description={}",
                       message_from_code("docs.projectDocumentExtractFailed"));
            left_out.push_back(candidate->path);
            continue;
        }
        std::move(document_sections.begin(), document_sections.end(), std::back_inserter(material.sections));
    }
    auto& omitted = material.omitted;
    omitted.count = left_out.size();
    omitted.paths = first_sorted(std::move(left_out));
    omitted.unread_folders = first_sorted(std::move(summary.scan.unread_folders));
    omitted.entry_limit_reached = summary.scan.entry_limit_reached;
    return material;
}

std::vector<ProjectDocumentSection> read_project_documents(std::string_view folder_text) {
    return read_project_material(folder_text).sections;
}

}  // namespace qorva
