// The requirement material of a product's project folder, as items with
// stable ids that outline nodes link to ("sourceRefs").
//
// The full reader (DOCX, PDF, spec-tool classification) belongs to the
// project folders subsystem; until it is wired in, this reads the Markdown
// and text documents of the folder with the same ids, so links made either
// way name the same sections.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/product.hpp"

namespace qorva::chapters {

struct RequirementItem {
    std::int64_t id = 0;
    std::string title;
    std::string body;
    std::string source_path;
    std::optional<std::string> source_url;
    std::uint64_t section_index = 0;
    std::uint64_t line_start = 0;
    std::uint64_t line_end = 0;
};

// SHA-256 of the label and each part after a zero byte; the first eight
// bytes big-endian with the top bit cleared; never 0 (gives 1).
std::int64_t stable_requirement_id(std::string_view label, const std::vector<std::string>& parts);

// The sections of one Markdown text: one per ATX heading, text before the
// first heading under `fallback_title`. Lines are counted from 1.
struct DocumentSection {
    std::string title;
    std::string body;
    std::uint64_t line_start = 0;
    std::uint64_t line_end = 0;
};
std::vector<DocumentSection> split_markdown_sections(std::string_view text, std::string_view fallback_title);

// The items of the product's project folder, scanned now (blocking). A
// blank root path, a missing or unreadable folder give an empty list;
// unreadable documents are left out.
std::vector<RequirementItem> scan_product_requirements(const db::ProductRow& product);

}  // namespace qorva::chapters
