/*
 * Writes list records as JSON with camel-case keys and reads stored config text back into JSON.
 * Unset optionals are written as null, so their keys are still present. Config text that is
 * malformed or nested too deeply becomes null instead of an error.
 */
#include "services/lists/record_views.hpp"

#include <stdexcept>

namespace qorva {
namespace {

template <class T>
Json optional_json(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// Not a std::exception, hence the catch of its own below.
struct TooDeep {};

}  // namespace

Json to_json(const RequirementItemView& view) {
    return Json{{"id", view.id},
                {"title", view.title},
                {"body", view.body},
                {"sourcePath", view.source_path},
                {"sectionIndex", view.section_index},
                {"lineStart", view.line_start},
                {"lineEnd", view.line_end},
                {"sourceUrl", optional_json(view.source_url)},
                {"updatedAt", view.updated_at},
                {"replacedSequences", view.replaced}};
}

Json to_json(const ExplorationConfigView& view) {
    return Json{{"id", view.id},
                {"productId", view.product_id},
                {"nodeId", optional_json(view.node_id)},
                {"documentId", optional_json(view.document_id)},
                {"name", view.name},
                {"config", view.config},
                {"createdAt", view.created_at},
                {"updatedAt", view.updated_at}};
}

Json parse_stored_config(std::string_view config_json) {
    constexpr int kMaxDepth = 128;
    // nlohmann::json keeps object members in a sorted map, and a repeated
    // member overwrites the earlier one.
    const auto limit_depth = [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        // The outermost container reports depth 0, so 128 nested levels pass as 0 to 127 and the
        // 129th is refused.
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            depth >= kMaxDepth) {
            // Returning false would only drop this value and parse on; throwing ends the parse.
            throw TooDeep{};
        }
        return true;
    };
    try {
        // Empty text throws here too. {"b":1,"a":2,"b":3} comes out with "a" as 2, then "b" as 3.
        const nlohmann::json sorted = nlohmann::json::parse(config_json, limit_depth);
        return Json(sorted);
    } catch (const nlohmann::json::exception&) {
        return nullptr;
    } catch (const TooDeep&) {
        return nullptr;
    }
}

}  // namespace qorva
