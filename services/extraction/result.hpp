// What an extraction produces: modules, their features and the features'
// scenarios, plus the failed chunks of a run. Reading one model answer,
// tidying and folding the answers of all chunks, and the run's problem note.
// Everything here is pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "services/outline/tree/extracted.hpp"
#include "project_folder/project_documents.hpp"

namespace qorva::extraction {

using outline::ExtractedFeature;
using outline::ExtractedModule;
using outline::ExtractedScenario;

struct ExtractionResult {
    std::vector<ExtractedModule> modules;
    // The documents of the material that were not read; written only when
    // there are any.
    OmittedProjectDocuments omitted_documents;
    // The documents the model did not read to the end: pieces of them found
    // no place once the chunk limit was reached (reason "chunk limit").
    // Written only when there are any; a rule result never has them.
    OmittedProjectDocuments chunk_limit_documents;
    // The documents read with passages whose encoding could not be told
    // (reason "unknown encoding in part"); written only when there are any.
    OmittedProjectDocuments untold_documents;
    friend bool operator==(const ExtractionResult&, const ExtractionResult&) = default;
};

struct ChunkFailure {
    std::uint64_t index = 0;
    std::string source_label;
    std::string reason;
    friend bool operator==(const ChunkFailure&, const ChunkFailure&) = default;
};

struct ExtractionNodeCounts {
    std::size_t modules = 0;
    std::size_t features = 0;
    std::size_t scenarios = 0;
};

inline constexpr std::size_t kNameLimitChars = 200;
inline constexpr std::size_t kSummaryLimitChars = 1500;

// Compact JSON, members in declared order, existingNodeId only when present,
// omittedDocuments, chunkLimitDocuments and untoldDocuments only when they
// name documents.
Json to_json(const ExtractionResult& result);
Json to_json(const std::vector<ChunkFailure>& failures);
std::string extraction_result_text(const ExtractionResult& result);
std::string chunk_failures_text(const std::vector<ChunkFailure>& failures);

// Throw JsonShapeError (or JsonSyntaxError for text) naming the fault. A
// result is {"modules": [...]} or, as some runs stored it, the bare array.
ExtractionResult read_extraction_result(const Json& value);
ExtractionResult read_extraction_result(std::string_view text);
std::vector<ChunkFailure> read_chunk_failures(const Json& value);
std::vector<ChunkFailure> read_chunk_failures(std::string_view text);

// One model answer as a result with at least one normalised module, or the
// text saying why it cannot be used.
std::variant<ExtractionResult, std::string> parse_extraction_result(std::string_view answer);

// White space runs folded to one space, cut to 200 characters; `fallback`
// when nothing is left.
std::string normalize_extracted_name(std::string_view text, std::string_view fallback);
// "user", "developer", "operations" or "".
std::string normalize_document_kind(std::string_view text);
// Every record tidied; modules of one answer with the same key folded together.
std::vector<ExtractedModule> normalize_extracted_modules(std::vector<ExtractedModule> modules);
// Folds `incoming` into `target` by key (trimmed, Unicode lower case).
void merge_extracted_features(std::vector<ExtractedFeature>& target, const std::vector<ExtractedFeature>& incoming);
// The chunks' results, in chunk order, as one module list without duplicates.
std::vector<ExtractedModule> merge_extraction_results(const std::vector<ExtractionResult>& results);

// The run's problems in one line, or none.
std::optional<std::string> extraction_problem_summary(std::size_t failed_chunks, std::size_t omitted_items,
                                                      bool truncated);

ExtractionNodeCounts count_extracted_nodes(const ExtractionResult& result);

}  // namespace qorva::extraction
