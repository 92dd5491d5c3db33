/*
 * Converts between JSON and the node records on both sides of a scoped adjustment: it supplies the
 * schema text for the answer, reads the answer into AdjustedNode trees, and writes proposal nodes
 * back out. Reader and schema name the same members and have to be changed together, though the
 * reader is more lenient, filling in defaults where the schema requires a member. Reading checks
 * shape alone; title cleaning and the level limit are applied later, when the adjusted nodes
 * become proposal nodes.
 */
#include "services/outline/tree/proposal.hpp"

namespace qorva::outline {
namespace {

template <class T>
T member_or(const RecordReader& reader, std::string_view key, T fallback) {
    const Json* member = reader.find(key);
    // The fallback covers an absent member; a member holding null goes to the strict reader
    // instead.
    if (member == nullptr) return fallback;
    return json_value_as<T>(*member, reader.member_path(key));
}

// A node of the schema at `level` (1 to 3): level 3 takes no children.
Json schema_node(int level) {
    Json node = Json::object();
    node["type"] = "object";
    node["additionalProperties"] = false;
    node["required"] = Json::array({"title", "summary", "documentKind", "existingNodeId", "children"});
    Json properties = Json::object();
    properties["title"] = Json{{"type", "string"}, {"minLength", 1}};
    properties["summary"] = Json{{"type", "string"}};
    properties["documentKind"] = Json{{"type", "string"}, {"enum", Json::array({"user", "developer", "operations"})}};
    properties["existingNodeId"] = Json{{"type", Json::array({"integer", "null"})}};
    if (level < 3) {
        // The recursion ends at level 3, so schema_node(1) expands into three nested node schemas
        // instead of a self-reference.
        properties["children"] = Json{{"type", "array"}, {"items", schema_node(level + 1)}};
    } else {
        // With maxItems 0 just the empty array fits, so the string item type never comes into
        // play; the member itself stays required at this level too.
        properties["children"] = Json{{"type", "array"}, {"items", Json{{"type", "string"}}}, {"maxItems", 0}};
    }
    node["properties"] = std::move(properties);
    return node;
}

}  // namespace

AdjustedNode deserialize_adjusted_node(const Json& value, const std::string& path) {
    const RecordReader reader(value, "AdjustedNode", path);
    AdjustedNode node;
    const Json* title = reader.find("title");
    // The title is the one member without a default. An empty string is accepted here, although
    // the schema asks for at least one character.
    if (title == nullptr) reader.fail("", "missing field `title`");
    node.title = json_value_as<std::string>(*title, reader.member_path("title"));
    node.summary = member_or<std::string>(reader, "summary", "");
    node.document_kind = member_or<std::string>(reader, "documentKind", "");
    // Null and absent both mean that the node matches no existing one. Zero and negative ids are
    // kept here and dropped by clean_extracted_node_title.
    if (const Json* id = reader.find("existingNodeId"); id != nullptr && !id->is_null()) {
        node.existing_node_id = json_value_as<std::int64_t>(*id, reader.member_path("existingNodeId"));
    }
    if (const Json* children = reader.find("children")) {
        node.children = deserialize_adjusted_node_list(*children, reader.member_path("children"));
    }
    return node;
}

std::vector<AdjustedNode> deserialize_adjusted_node_list(const Json& value, const std::string& path) {
    // Needed before size() is used: a JSON null has size 0 and would otherwise read as an empty
    // list.
    if (!value.is_array()) detail::throw_type(path, value, "a sequence");
    std::vector<AdjustedNode> out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // The index goes into the path, so a problem in the third child below "children" is
        // reported under "children[2]".
        out.push_back(deserialize_adjusted_node(value[i], path + "[" + std::to_string(i) + "]"));
    }
    return out;
}

OutlineAdjustmentResponse deserialize_outline_adjustment_response(const Json& value) {
    const RecordReader reader(value, "OutlineAdjustmentResponse");
    OutlineAdjustmentResponse response;
    if (const Json* ids = reader.find("removeExistingNodeIds")) {
        response.remove_existing_node_ids = json_array_as<std::int64_t>(*ids, "removeExistingNodeIds");
    }
    // A missing or null node leaves the optional empty, so an answer may consist of removals
    // alone.
    if (const Json* node = reader.find("node"); node != nullptr && !node->is_null()) {
        response.node = deserialize_adjusted_node(*node, "node");
    }
    return response;
}

nlohmann::json serialize_proposal_node(const OutlineProposalNode& node) {
    // Plain nlohmann::json keeps object members sorted by key, so the order of the assignments
    // below does not affect the output.
    nlohmann::json children = nlohmann::json::array();
    for (const auto& child : node.children) children.push_back(serialize_proposal_node(child));
    nlohmann::json out = nlohmann::json::object();
    out["kind"] = node.kind;
    out["title"] = node.title;
    // An absent summary becomes null and an empty one stays "", so the two remain distinct.
    out["summary"] = node.summary ? nlohmann::json(*node.summary) : nlohmann::json(nullptr);
    out["document_kind"] = node.document_kind;
    out["source_refs"] = node.source_refs;
    out["existing_id"] = node.existing_id ? nlohmann::json(*node.existing_id) : nlohmann::json(nullptr);
    out["children"] = std::move(children);
    return out;
}

const std::string& outline_adjustment_schema() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid; initialising a local static is thread-safe.
    static const std::string text = [] {
        Json root = Json::object();
        root["type"] = "object";
        root["additionalProperties"] = false;
        root["required"] = Json::array({"removeExistingNodeIds", "node"});
        Json properties = Json::object();
        properties["removeExistingNodeIds"] = Json{{"type", "array"}, {"items", Json{{"type", "integer"}}}};
        properties["node"] = schema_node(1);
        root["properties"] = std::move(properties);
        return root.dump(2);
    }();
    return text;
}

}  // namespace qorva::outline
