// The three-level records of a proposed outline as an extraction run stores
// them (and as the outline agent answers them): modules, their features and
// the features' scenarios.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace qorva::outline {

struct ExtractedScenario {
    std::string name;
    std::string summary;
    std::string document_kind;
    std::vector<std::int64_t> source_item_ids;
    std::optional<std::int64_t> existing_node_id;

    friend bool operator==(const ExtractedScenario&, const ExtractedScenario&) = default;
};

struct ExtractedFeature {
    std::string name;
    std::string summary;
    std::string document_kind;
    std::vector<ExtractedScenario> scenarios;
    std::optional<std::int64_t> existing_node_id;

    friend bool operator==(const ExtractedFeature&, const ExtractedFeature&) = default;
};

struct ExtractedModule {
    std::string name;
    std::string summary;
    std::string document_kind;
    std::vector<ExtractedFeature> features;
    std::optional<std::int64_t> existing_node_id;

    friend bool operator==(const ExtractedModule&, const ExtractedModule&) = default;
};

// Reads a JSON array of modules. Each record is an object read by exact
// member names (others skipped; only "name" is required) or an array of its
// member values in declaration order (name, summary, documentKind, child
// list, existingNodeId), the missing trailing ones taking their defaults.
// Throws JsonShapeError naming the first problem, below `path`.
std::vector<ExtractedModule> deserialize_extracted_module_list(const Json& value, const std::string& path = {});

// The modules of a stored extraction result: the object {"modules": [...]}
// (no "modules" member: none; other members skipped) or, as older runs
// stored it, the bare array. Throws JsonShapeError.
std::vector<ExtractedModule> deserialize_extraction_result_modules(const Json& value);

}  // namespace qorva::outline
