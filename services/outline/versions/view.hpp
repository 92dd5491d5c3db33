// OutlineView, the answer of every outline route: the chosen document, its
// node tree and the product's documents it can be compared with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "services/outline/tree/node_rules.hpp"
#include "services/outline/versions/versions.hpp"

namespace qorva {

struct OutlineDocumentView {
    std::int64_t id = 0;
    std::string status;
    std::int64_t version = 0;
    std::int64_t revision = 0;
    std::optional<std::int64_t> generated_from_run_id;
    std::optional<std::int64_t> generated_from_run_version;
    std::optional<std::int64_t> base_document_id;
    std::string origin;
    std::optional<std::int64_t> origin_sequence;
    std::optional<std::string> confirmed_at;
    std::optional<std::int64_t> confirmed_by_account_id;
    std::string created_at;
    std::string updated_at;
};

struct OutlineNodeView {
    std::int64_t id = 0;
    std::optional<std::int64_t> parent_id;
    std::int64_t depth = 0;
    std::int64_t sort_order = 0;
    std::string title;
    std::optional<std::string> summary;
    std::optional<std::string> kind;
    std::string document_kind;
    bool manual = false;
    std::optional<std::string> exploration_goal;
    std::optional<std::string> change_kind;
    std::optional<std::string> removal_reason;
    bool excluded = false;
    std::vector<std::int64_t> source_refs;
    std::string updated_at;  // the version a node edit is checked against
    std::vector<OutlineNodeView> children;
};

struct OutlineVersionView {
    std::int64_t id = 0;
    std::int64_t version = 0;
    std::optional<std::int64_t> generated_from_run_id;
    std::optional<std::int64_t> generated_from_run_version;
    std::optional<std::int64_t> base_document_id;
    std::string origin;
    std::optional<std::int64_t> origin_sequence;
    std::string created_at;
    std::string updated_at;
};

Json to_json(const OutlineDocumentView& view);
Json to_json(const OutlineNodeView& view);
Json to_json(const OutlineVersionView& view);

}  // namespace qorva

namespace qorva::outline {

struct OutlineView {
    std::optional<qorva::OutlineDocumentView> document;  // null when there is none
    std::vector<qorva::OutlineNodeView> nodes;
    std::vector<qorva::OutlineVersionView> versions;
};

// {"document","nodes","versions"}, every member always written.
Json to_json(const OutlineView& view);

// What generating the outline from a run would change in the current
// document, shown before the user agrees to it.
struct OutlineMergePreview {
    struct Node {
        std::optional<std::int64_t> id;  // none for a node the merge adds
        std::string title;
        std::string kind;
        bool has_chapter = false;
    };
    std::optional<std::string> status;  // of the current document; none without one
    std::vector<Node> added;
    std::vector<Node> removed;  // kept, newly marked "removed": each has a chapter or one below it
    std::vector<Node> deleted;  // left out and without a chapter: gone after the merge
};

// {"status","added","removed","deleted"}, each node {"id","title","kind","hasChapter"}.
Json to_json(const OutlineMergePreview& preview);

// "versions" lists the product's documents, narrowed to one run: the
// document's own run when it has one, else `run_id`. Never fails.
OutlineView build_outline_view(const ProjectDocsPaths& paths, std::int64_t product_id,
                               const std::optional<OutlineDocument>& document, std::optional<std::int64_t> run_id);

}  // namespace qorva::outline
