// The report of a project folder inspection, as sent to the interface.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "project_folder/sdd_sources.hpp"

namespace qorva {

// One document row of the report; to_json gives these fields their camelCase names.
struct InspectionDocument {
    std::string path;
    std::string extension;
    std::uint64_t bytes = 0;
    std::uint64_t requirement_count = 0;
    std::string preview;
};

// One section, flattened with the change and group it belongs to. Sections of the same group
// repeat those texts, so each element can be read without looking up another. New fields must also
// be placed in the positional initialiser of requirement_item_from_section.
struct InspectionRequirement {
    std::string change_key;
    std::string change_label;
    std::string change_kind;
    std::int64_t change_order = 0;
    std::string group_key;
    std::string group_label;
    std::string group_kind;
    std::int64_t group_order = 0;
    std::string source_path;
    std::string title;
    std::int64_t section_index = 0;
    // Up to kInspectionPreviewChars characters, plus the ellipsis when the section was longer.
    std::string preview;
};

struct InspectionCodeLanguage {
    std::string language;
    std::uint64_t files = 0;
};

// The reason is free text, not a code to branch on.
struct InspectionSkippedEntry {
    std::string path;
    std::string reason;
};

// A default-constructed record is a valid empty report: counts of zero, and lists that are written
// as empty arrays.
struct ProjectInspection {
    std::string root;
    std::string name;
    // Common is also what read_project_folder falls back to when the paths match no spec layout.
    SddKind kind = SddKind::Common;
    std::vector<InspectionDocument> documents;
    std::vector<InspectionRequirement> requirements;
    std::vector<InspectionCodeLanguage> code_languages;
    std::vector<std::string> key_files;
    std::vector<std::string> top_level;
    std::vector<InspectionSkippedEntry> skipped;
    std::uint64_t code_file_count = 0;
    std::uint64_t directory_count = 0;
    std::uint64_t total_bytes = 0;
};

// Characters, not bytes: in UTF-8, 420 characters can take up to 1680 bytes, and the ellipsis adds
// 3.
inline constexpr std::size_t kInspectionPreviewChars = 420;

// array_of needs one such overload for each struct held in a list of ProjectInspection, so a new
// element struct needs its own.
Json to_json(const InspectionDocument& document);
Json to_json(const InspectionRequirement& requirement);
Json to_json(const InspectionCodeLanguage& language);
Json to_json(const InspectionSkippedEntry& entry);
Json to_json(const ProjectInspection& inspection);

// `text` trimmed and cut after `max_chars` characters (not bytes), with "…"
// appended when anything was cut.
std::string text_preview(std::string_view text, std::size_t max_chars);

// One requirement element for one section of a spec document.
InspectionRequirement requirement_item_from_section(const SpecSourceGroup& group, std::string source_path,
                                                    std::string title, std::int64_t section_index,
                                                    std::string_view section_text);

// One element per section, in section order. Sections carry `source_path`,
// `title`, `section_index` and `text`.
template <class Sections>
std::vector<InspectionRequirement> requirement_items_from_sections(const Sections& sections,
                                                                   const SpecSourceGroup& group) {
    std::vector<InspectionRequirement> items;
    for (const auto& section : sections) {
        // The sections are const, so path and title are copied into the by-value parameters and
        // the caller's sections stay intact. The index is cast to the signed type that the record
        // uses.
        items.push_back(requirement_item_from_section(group, section.source_path, section.title,
                                                      static_cast<std::int64_t>(section.section_index),
                                                      section.text));
    }
    return items;
}

}  // namespace qorva
