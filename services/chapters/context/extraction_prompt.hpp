// The texts on both sides of the context extraction agent: its prompt, the
// schema of its answer, and the reading of that answer into the block the
// chapter prompt receives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/product.hpp"
#include "services/chapters/context/chapter_context.hpp"
#include "services/docs_store/chapters.hpp"
#include "services/docs_store/outline.hpp"

namespace qorva::chapters {

struct ContextSource {
    std::string path;
    std::optional<std::int64_t> start_line;
    std::optional<std::int64_t> end_line;
    std::string note;
};

struct ContextExtractionOutput {
    std::string summary;
    std::string context;
    std::vector<ContextSource> sources;
    std::vector<std::string> gaps;
};

// The context block for the chapter prompt and its one-line summary.
struct ExtractedContext {
    std::string markdown;
    std::string summary;

    friend bool operator==(const ExtractedContext&, const ExtractedContext&) = default;
};

// "context-schema.json": 765 bytes, two-space indentation, one final newline.
std::string_view context_schema_text();

std::string render_context_extraction_prompt(const db::ProductRow& product, const docs_store::OutlineNode& node,
                                             const docs_store::ChapterRecord& chapter, const ChapterContext& context,
                                             const std::filesystem::path& project_root);

// Throws JsonSyntaxError or JsonShapeError.
ContextExtractionOutput parse_context_extraction_output(std::string_view text);

// 502 "context.codexInvalidResult" (unreadable, blank summary) or
// "context.codexEmpty" (blank context). Throws ApiError.
ExtractedContext format_extracted_context(std::string_view answer);

std::vector<std::string> non_empty_gaps(const std::vector<std::string>& gaps);

// The first `limit` characters and "\n[内容已截断]" when the text is longer.
std::string truncate_chars_with_notice(std::string_view text, std::size_t limit);

}  // namespace qorva::chapters
