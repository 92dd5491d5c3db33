#include "services/outline/tree/extracted.hpp"

#include <array>

namespace qorva::outline {
namespace {

constexpr std::array<std::string_view, 5> kModuleMembers{"name", "summary", "documentKind", "features", "existingNodeId"};
constexpr std::array<std::string_view, 5> kFeatureMembers{"name", "summary", "documentKind", "scenarios",
                                                          "existingNodeId"};
constexpr std::array<std::string_view, 5> kScenarioMembers{"name", "summary", "documentKind", "sourceItemIds",
                                                           "existingNodeId"};

std::string child_path(const std::string& path, std::string_view key) {
    return path.empty() ? std::string(key) : path + "." + std::string(key);
}

// The five member values of one record, whichever form it has; absent ones are null pointers.
std::array<const Json*, 5> record_members(const Json& value, const std::string& path, std::string_view record,
                                          const std::array<std::string_view, 5>& names) {
    std::array<const Json*, 5> out{};
    if (value.is_array()) {
        if (value.empty()) detail::throw_shape(path, "invalid length 0, expected struct " + std::string(record) +
                                                         " with 5 elements");
        if (value.size() > 5) {
            detail::throw_shape(path, "invalid length " + std::to_string(value.size()) + ", expected struct " +
                                          std::string(record) + " with 5 elements");
        }
        for (std::size_t i = 0; i < value.size(); ++i) out[i] = &value[i];
        return out;
    }
    const RecordReader reader(value, record, path);
    for (std::size_t i = 0; i < names.size(); ++i) out[i] = reader.find(names[i]);
    if (out[0] == nullptr) detail::throw_shape(path, "missing field `name`");
    return out;
}

std::string member_path(const Json& value, const std::string& path, std::string_view key, std::size_t index) {
    return value.is_array() ? path + "[" + std::to_string(index) + "]" : child_path(path, key);
}

template <class Record>
void read_common(Record& record, const Json& value, const std::array<const Json*, 5>& members,
                 const std::array<std::string_view, 5>& names, const std::string& path) {
    record.name = json_value_as<std::string>(*members[0], member_path(value, path, names[0], 0));
    if (members[1]) record.summary = json_value_as<std::string>(*members[1], member_path(value, path, names[1], 1));
    if (members[2]) {
        record.document_kind = json_value_as<std::string>(*members[2], member_path(value, path, names[2], 2));
    }
    if (members[4] && !members[4]->is_null()) {
        record.existing_node_id = json_value_as<std::int64_t>(*members[4], member_path(value, path, names[4], 4));
    }
}

template <class Item, class Read>
std::vector<Item> read_list(const Json& value, const std::string& path, Read read) {
    if (!value.is_array()) detail::throw_type(path, value, "a sequence");
    std::vector<Item> out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) out.push_back(read(value[i], path + "[" + std::to_string(i) + "]"));
    return out;
}

ExtractedScenario read_scenario(const Json& value, const std::string& path) {
    const auto members = record_members(value, path, "ExtractedScenario", kScenarioMembers);
    ExtractedScenario scenario;
    read_common(scenario, value, members, kScenarioMembers, path);
    if (members[3]) {
        scenario.source_item_ids =
            json_array_as<std::int64_t>(*members[3], member_path(value, path, kScenarioMembers[3], 3));
    }
    return scenario;
}

ExtractedFeature read_feature(const Json& value, const std::string& path) {
    const auto members = record_members(value, path, "ExtractedFeature", kFeatureMembers);
    ExtractedFeature feature;
    read_common(feature, value, members, kFeatureMembers, path);
    if (members[3]) {
        feature.scenarios = read_list<ExtractedScenario>(
            *members[3], member_path(value, path, kFeatureMembers[3], 3), read_scenario);
    }
    return feature;
}

ExtractedModule read_module(const Json& value, const std::string& path) {
    const auto members = record_members(value, path, "ExtractedModule", kModuleMembers);
    ExtractedModule module;
    read_common(module, value, members, kModuleMembers, path);
    if (members[3]) {
        module.features =
            read_list<ExtractedFeature>(*members[3], member_path(value, path, kModuleMembers[3], 3), read_feature);
    }
    return module;
}

}  // namespace

std::vector<ExtractedModule> deserialize_extracted_module_list(const Json& value) {
    return read_list<ExtractedModule>(value, "", read_module);
}

std::vector<ExtractedModule> deserialize_extraction_result_modules(const Json& value) {
    if (value.is_array()) return deserialize_extracted_module_list(value);
    const RecordReader reader(value, "ExtractionResult");
    const Json* modules = reader.find("modules");
    if (modules == nullptr) return {};
    return read_list<ExtractedModule>(*modules, "modules", read_module);
}

}  // namespace qorva::outline
