// Requirement material: the sections of a product's project documents as
// items with stable identifiers, content hashes and the spec-layout
// classification. Nothing is stored; every call walks the folder again, and
// reads again the documents that changed since the last reading.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/product.hpp"
#include "formats/markdown_sections.hpp"
#include "project_folder/project_documents.hpp"
#include "project_folder/sdd_sources.hpp"

namespace qorva {

struct AppState;

struct RequirementItem {
    std::int64_t id = 0;
    std::int64_t product_id = 0;
    std::string product_name;
    std::string title;
    std::string body;
    std::string source_path;
    std::uint64_t section_index = 0;
    std::uint64_t line_start = 0;
    std::uint64_t line_end = 0;
    std::uint64_t replaced = 0;  // as ProjectDocumentSection::replaced
    std::optional<std::string> source_url;
    std::string updated_at;
    std::string content_hash;
    std::string group_key;
    std::string scope_key;
    std::string group_title;
    std::string kind;
    std::uint64_t group_order = 0;
    std::optional<std::int64_t> scope_id;
    std::optional<std::string> scope_name;
    std::optional<std::string> scope_label;
    std::optional<std::string> scope_kind;
    std::uint64_t scope_order = 0;
};

// The live product's items, and the documents the reading left out; none
// without a project folder. Throws ApiError: 404 "product.notFound", 500
// "internal.error".
struct RequirementMaterial {
    std::vector<RequirementItem> items;
    OmittedProjectDocuments omitted;
};
RequirementMaterial load_product_requirement_material(const AppState& state, std::int64_t product_id);

// How far a reading of a product's material is: the documents it lists
// (known once the folder is walked), how many are read from the folder and
// how many have their text taken.
struct MaterialProgress {
    bool listed = false;
    std::size_t documents = 0;
    std::size_t read = 0;
    std::size_t parsed = 0;
};
// The material (load_product_requirement_material), or, while a reading
// that answers goes on past `patience`, how far it is (the reading goes on
// without the caller, and a later call takes it up). One reading of a folder
// at a time, which every caller shares: the bytes are read in the folder's
// lane, the texts taken on the parse pool. A folder that answers nothing
// for its quiet limit (counted from its last answer) throws 504
// "project.folderNotAnswering".
struct RequirementMaterialReading {
    std::optional<RequirementMaterial> material;
    MaterialProgress progress;
};
RequirementMaterialReading read_product_requirement_material(const AppState& state, std::int64_t product_id,
                                                             std::optional<std::chrono::milliseconds> patience);

// What the material's readings keep of each document: the feature's slot of
// the application state, made on first use.
ProjectDocumentCache& requirement_document_cache(const AppState& state);
// The items of load_product_requirement_material.
std::vector<RequirementItem> load_product_requirements(const AppState& state, std::int64_t product_id);

// Reads the folder's document sections when the future is asked for, in
// the lane of the folder's file system (run_in_folder_lane), through
// requirement_document_cache (the state must outlive the future); the folder
// text is used exactly as given. A folder that cannot be read gives none; one
// that stops answering throws 504 "docs.folderNotAnswering".
std::future<std::vector<ProjectDocumentSection>> spawn_requirement_scan(const AppState& state, std::string folder);

// The items of the scanned sections; `folder` must be the text that was scanned.
std::vector<RequirementItem> describe_requirement_source(const db::ProductRow& row, std::string_view folder,
                                                         const std::vector<ProjectDocumentSection>& sections);

// "tarvo", "speckit"/"spec-kit", "openspec", "superpowers" (trimmed, ASCII
// case ignored); anything else gives none.
std::optional<SddKind> parse_sdd_kind(std::string_view text);

RequirementItem requirement_item_from_section(const ProjectDocumentSection& section, std::optional<SddKind> kind,
                                              const db::ProductRow& row, std::string_view source_label);

// SHA-256 of the label and each part after a 0x00 byte; the first 8 bytes
// big-endian with the top bit cleared, and 1 instead of 0.
std::int64_t stable_requirement_id(std::string_view label, const std::vector<std::string>& parts);

// SHA-256 of title, 0x00, body, 0x00, source path as 64 lower-case hex digits.
std::string requirement_content_hash(std::string_view title, std::string_view body, std::string_view source_path);

}  // namespace qorva
