/*
 * Turns parsed JSON into the three record levels by descent: the module list is read with
 * read_module, which reads its child list with read_feature, which in turn uses read_scenario, so
 * nesting is fixed at three levels. All three share record_reader for the two accepted shapes and
 * read_common for the four members they have in common. A new shared member therefore has to be
 * added in both. Ids and texts are taken as they come; cleaning them is a separate step.
 */
#include "services/outline/tree/extracted.hpp"

namespace qorva::outline {
namespace {

// Each record is an object, or the array of its member values in order
// (name, summary, documentKind, child list, existingNodeId) that may stop
// after any of them. Only the name is required; a member that is there is
// read strictly, null refused, except the node id, where null means none.
RecordReader record_reader(const Json& value, const std::string& path, std::string_view record,
                           std::string_view children) {
    // The order of this list is the position order of the array form, so changing it would change
    // how stored arrays are read: for a module, ["Pay", "", "user", [], 7] gives existing node id
    // 7.
    return RecordReader(value, record, {"name", "summary", "documentKind", children, "existingNodeId"}, path);
}

template <class T, class Read>
void read_present(const RecordReader& reader, std::string_view name, T& slot, Read&& read) {
    // An absent member leaves the slot as it was, here the record's empty string or list.
    if (const Json* member = reader.find(name)) slot = read(*member, reader.member_path(name));
}

template <class Record>
void read_common(Record& record, const RecordReader& reader) {
    record.name = reader.required<std::string>("name");
    read_present(reader, "summary", record.summary, json_value_as<std::string>);
    read_present(reader, "documentKind", record.document_kind, json_value_as<std::string>);
    // Null is tested here because read_present would hand it on to the strict integer reader.
    if (const Json* id = reader.find("existingNodeId"); id != nullptr && !id->is_null()) {
        record.existing_node_id = json_value_as<std::int64_t>(*id, reader.member_path("existingNodeId"));
    }
}

ExtractedScenario read_scenario(const Json& value, const std::string& path) {
    const RecordReader reader = record_reader(value, path, "ExtractedScenario", "sourceItemIds");
    ExtractedScenario scenario;
    read_common(scenario, reader);
    read_present(reader, "sourceItemIds", scenario.source_item_ids, json_array_as<std::int64_t>);
    return scenario;
}

ExtractedFeature read_feature(const Json& value, const std::string& path) {
    const RecordReader reader = record_reader(value, path, "ExtractedFeature", "scenarios");
    ExtractedFeature feature;
    read_common(feature, reader);
    read_present(reader, "scenarios", feature.scenarios,
                 [](const Json& list, const std::string& at) { return read_record_list(list, at, read_scenario); });
    return feature;
}

ExtractedModule read_module(const Json& value, const std::string& path) {
    const RecordReader reader = record_reader(value, path, "ExtractedModule", "features");
    ExtractedModule module;
    read_common(module, reader);
    read_present(reader, "features", module.features,
                 [](const Json& list, const std::string& at) { return read_record_list(list, at, read_feature); });
    return module;
}

}  // namespace

std::vector<ExtractedModule> deserialize_extracted_module_list(const Json& value, const std::string& path) {
    return read_record_list(value, path, read_module);
}

std::vector<ExtractedModule> deserialize_extraction_result_modules(const Json& value) {
    // A bare array is read with an empty starting path, while the object form reports its problems
    // below "modules".
    if (value.is_array()) return deserialize_extracted_module_list(value);
    const RecordReader reader(value, "ExtractionResult");
    const Json* modules = reader.find("modules");
    if (modules == nullptr) return {};
    return read_record_list(*modules, "modules", read_module);
}

}  // namespace qorva::outline
