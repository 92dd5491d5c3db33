/*
 * Turns the inspection structs into JSON for the interface and builds the requirement elements
 * that go into them. The to_json for the whole record hands its lists to array_of, which calls the
 * matching to_json for each struct. Requirement elements come from requirement_item_from_section,
 * which flattens a group and one section into a single record and gets its excerpt from
 * text_preview. Nothing here reads the disk or keeps state.
 */
#include "project_folder/project_inspection.hpp"

#include "core/text.hpp"

namespace qorva {
namespace {

template <class T>
Json array_of(const std::vector<T>& items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(to_json(item));
    return out;
}

// Preferred over the template for strings, which have no to_json of their own. An empty list gives
// an empty array, as in the template.
Json array_of(const std::vector<std::string>& items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(item);
    return out;
}

}  // namespace

Json to_json(const InspectionDocument& document) {
    return Json{{"path", document.path},
                {"extension", document.extension},
                {"bytes", document.bytes},
                {"requirementCount", document.requirement_count},
                {"preview", document.preview}};
}

Json to_json(const InspectionRequirement& r) {
    return Json{{"changeKey", r.change_key},     {"changeLabel", r.change_label}, {"changeKind", r.change_kind},
                {"changeOrder", r.change_order}, {"groupKey", r.group_key},       {"groupLabel", r.group_label},
                {"groupKind", r.group_kind},     {"groupOrder", r.group_order},   {"sourcePath", r.source_path},
                {"title", r.title},              {"sectionIndex", r.section_index}, {"preview", r.preview}};
}

Json to_json(const InspectionCodeLanguage& language) {
    return Json{{"language", language.language}, {"files", language.files}};
}

Json to_json(const InspectionSkippedEntry& entry) { return Json{{"path", entry.path}, {"reason", entry.reason}}; }

Json to_json(const ProjectInspection& inspection) {
    return Json{{"root", inspection.root},
                {"name", inspection.name},
                {"kind", sdd_kind_word(inspection.kind)},
                {"documents", array_of(inspection.documents)},
                {"requirements", array_of(inspection.requirements)},
                {"codeLanguages", array_of(inspection.code_languages)},
                {"keyFiles", array_of(inspection.key_files)},
                {"topLevel", array_of(inspection.top_level)},
                {"skipped", array_of(inspection.skipped)},
                {"codeFileCount", inspection.code_file_count},
                {"directoryCount", inspection.directory_count},
                {"totalBytes", inspection.total_bytes}};
}

// Counts decoded characters of the trimmed text. With max_chars 3, " abcd " becomes "abc…", while
// "abc" comes back whole. A limit of 0 gives "…" for any text that is not blank.
std::string text_preview(std::string_view text, std::size_t max_chars) {
    const std::string_view trimmed = trim_white_space(text);
    text::Utf8Reader reader(trimmed);
    std::size_t count = 0;
    while (!reader.done() && count < max_chars) {
        reader.next();
        ++count;
    }
    // Asks whether text is left, not whether the limit was hit: a text of exactly max_chars
    // characters has lost nothing and gets no ellipsis.
    if (reader.done()) return std::string(trimmed);
    // The reader stands after a whole character, so the cut does not split a UTF-8 sequence. The
    // ellipsis comes on top of max_chars.
    return std::string(trimmed.substr(0, reader.position())) + "\u2026";
}

InspectionRequirement requirement_item_from_section(const SpecSourceGroup& group, std::string source_path,
                                                    std::string title, std::int64_t section_index,
                                                    std::string_view section_text) {
    // A group outside any change has empty change texts, and counts as baseline.
    const SpecChange change = group.change.value_or(SpecChange{});
    // Filled by position: the order must match the fields of the struct. Many neighbours are
    // strings, so two swapped ones would still compile.
    return InspectionRequirement{change.key,
                                 change.label,
                                 std::string(change.kind_word()),
                                 static_cast<std::int64_t>(change.order),
                                 group.key,
                                 group.label,
                                 std::string(spec_group_kind_word(group.kind)),
                                 static_cast<std::int64_t>(group.order),
                                 std::move(source_path),
                                 std::move(title),
                                 section_index,
                                 text_preview(section_text, kInspectionPreviewChars)};
}

}  // namespace qorva
