// Machine-readable metadata inside Markdown: one HTML comment line holding a
// compact JSON record, e.g. "<!-- qorva-node: {...} -->".
//
// Written records hold every member in a fixed order; "-->" inside strings
// is written as "--\u003e" so the comment cannot end early. Reading is
// strict but silent: anything unreadable simply gives no record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorva::docs_store {

inline constexpr std::string_view kDocumentMetaMarker = "<!-- qorva-document:";
inline constexpr std::string_view kNodeMetaMarker = "<!-- qorva-node:";
inline constexpr std::string_view kChapterMetaMarker = "<!-- qorva-chapter:";

// Metadata of an outline document (README.md).
struct DocumentMeta {
    std::int64_t id = 0;
    std::int64_t product_id = 0;
    std::string status = "draft";
    std::int64_t version = 1;
    std::int64_t revision = 0;
    std::optional<std::int64_t> generated_from_run_id;
    std::optional<std::int64_t> generated_from_run_version;
    std::optional<std::int64_t> base_document_id;
    std::string origin = "generated";
    std::optional<std::int64_t> origin_sequence;
    std::optional<std::string> confirmed_at;
    std::string created_at;
    std::string updated_at;

    friend bool operator==(const DocumentMeta&, const DocumentMeta&) = default;
};

// Metadata of one outline node (the comment line before its _sidebar.md entry).
struct NodeMeta {
    std::int64_t id = 0;
    std::optional<std::string> summary;
    std::optional<std::string> exploration_goal;
    std::string kind = "section";
    std::string document_kind = "user";
    bool manual = false;
    std::string change_kind = "unchanged";
    // Older files call it "deletionReason".
    std::optional<std::string> removal_reason;
    bool excluded = false;
    std::vector<std::int64_t> source_refs;
    std::string created_at;
    std::string updated_at;

    friend bool operator==(const NodeMeta&, const NodeMeta&) = default;
};

// marker + " " + compact JSON + " -->", no line end. Throws the internal
// ApiError when the JSON cannot be produced (text that is not UTF-8).
std::string format_document_meta_comment(std::string_view marker, const DocumentMeta& meta);
std::string format_node_meta_comment(std::string_view marker, const NodeMeta& meta);

// One record from its JSON text, or none when the text does not read.
std::optional<DocumentMeta> read_document_meta(std::string_view json_text);
std::optional<NodeMeta> read_node_meta(std::string_view json_text);

// The trimmed JSON text of a comment line: the trimmed line must start with
// `marker` and end with "-->". None when the line does not qualify.
std::optional<std::string_view> embedded_meta_json(std::string_view line, std::string_view marker);

// The JSON text of the first qualifying comment line of a file text; later
// lines are never tried, even when the first one turns out unreadable.
std::optional<std::string_view> find_embedded_meta_json(std::string_view text, std::string_view marker);

inline std::optional<DocumentMeta> read_meta_json(std::string_view json_text, const DocumentMeta*) {
    return read_document_meta(json_text);
}
inline std::optional<NodeMeta> read_meta_json(std::string_view json_text, const NodeMeta*) {
    return read_node_meta(json_text);
}

// The record of the first qualifying comment line, or none.
template <class Meta>
std::optional<Meta> parse_embedded_meta(std::string_view text, std::string_view marker) {
    const auto json_text = find_embedded_meta_json(text, marker);
    if (!json_text) return std::nullopt;
    return read_meta_json(*json_text, static_cast<const Meta*>(nullptr));
}

// The text without its first line that starts with the marker; lines joined
// with "\n" (a "\r" before a line end is dropped), one leading "\n" removed.
std::string strip_embedded_meta(std::string_view text, std::string_view marker);

// Splits at "\n", dropping one "\r" before each line end; a final line end
// does not start a further line.
std::vector<std::string_view> split_text_lines(std::string_view text);

}  // namespace qorva::docs_store
