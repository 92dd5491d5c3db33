/*
 * Converts missions and their goals between JSON and the structs, in both directions. Reading
 * parses the text strictly, takes the mission members one by one and hands each array element to
 * the goal reader together with its path, so that an error can name the goal it came from. Writing
 * builds a JSON object for the mission with its goals nested inside, then turns it into text. Both
 * directions spell the member names out by hand, so a new or renamed field has to be changed in
 * each of them.
 */
#include "services/exploration/start/mission.hpp"

namespace qorva::exploration {
namespace {

std::optional<std::string> optional_text(const RecordReader& reader, std::string_view key) {
    return reader.optional<std::string>(key);
}

// Writes an absent text as an explicit null, so the key is still there in the output.
Json nullable(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Checks the whole list before anything is copied from it. The error path carries the zero-based
// index: a number as the third entry is reported under the list's path followed by [2].
void require_string_list(const Json& value, const std::string& path) {
    if (!value.is_array()) qorva::detail::throw_type(path, value, "a sequence");
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (!value[i].is_string()) qorva::detail::throw_type(path + "[" + std::to_string(i) + "]", value[i], "a string");
    }
}

// Required members must be present and not null; a null text member fails as a wrong type.
template <class T>
T required_member(const RecordReader& reader, std::string_view key) {
    const Json* member = reader.find(key);
    // The next line dereferences the pointer, so this code relies on fail not returning.
    if (member == nullptr) reader.fail("", "missing field `" + std::string(key) + "`");
    return json_value_as<T>(*member, reader.member_path(key));
}

}  // namespace

// The path is the goal's place inside a larger document and serves error messages only. When it is
// left empty, the goal is read as a value of its own.
ExplorationGoal deserialize_exploration_goal(const Json& value, const std::string& path) {
    const RecordReader reader(value, "ExplorationGoal", path);
    ExplorationGoal goal;
    goal.id = required_member<std::string>(reader, "id");
    // The ordinal is only carried along: goals stay in array order and are not sorted by it.
    goal.ordinal = required_member<std::int64_t>(reader, "ordinal");
    goal.retry_of = optional_text(reader, "retryOf");
    goal.title = required_member<std::string>(reader, "title");
    goal.intent = required_member<std::string>(reader, "intent");
    // Read by hand so that a wrong entry is reported with its index. The member must be an array:
    // missing or null is refused, while an empty array is accepted.
    const Json* criteria = reader.find("acceptanceCriteria");
    if (criteria == nullptr) reader.fail("", "missing field `acceptanceCriteria`");
    require_string_list(*criteria, reader.member_path("acceptanceCriteria"));
    for (const auto& item : *criteria) goal.acceptance_criteria.push_back(item.get<std::string>());
    // Any text is accepted as a status. Code such as retain_passed_goals compares it literally, so
    // a changed spelling would go unnoticed here.
    goal.status = required_member<std::string>(reader, "status");
    goal.attempt = required_member<std::int64_t>(reader, "attempt");
    goal.started_at = optional_text(reader, "startedAt");
    goal.finished_at = optional_text(reader, "finishedAt");
    return goal;
}

ExplorationMission deserialize_exploration_mission(std::string_view text) {
    const Json value = parse_json_strict(text);
    const RecordReader reader(value, "ExplorationMission");
    ExplorationMission mission;
    mission.id = required_member<std::string>(reader, "id");
    mission.product_id = required_member<std::int64_t>(reader, "productId");
    mission.document_id = required_member<std::int64_t>(reader, "documentId");
    mission.node_id = required_member<std::int64_t>(reader, "nodeId");
    mission.node_kind = required_member<std::string>(reader, "nodeKind");
    mission.objective = required_member<std::string>(reader, "objective");
    mission.start_url = required_member<std::string>(reader, "startUrl");
    mission.codex_thread_id = optional_text(reader, "codexThreadId");
    mission.status = required_member<std::string>(reader, "status");
    // Unlike the acceptance criteria of a goal, this list may be missing or null; both give a
    // mission without goals. Any other value that is not an array is refused.
    if (const Json* goals = reader.find("goals"); goals != nullptr && !goals->is_null()) {
        if (!goals->is_array()) qorva::detail::throw_type(reader.member_path("goals"), *goals, "a sequence");
        for (std::size_t i = 0; i < goals->size(); ++i) {
            // The index goes into the path, so a fault in the second goal is reported under
            // goals[1].
            mission.goals.push_back(deserialize_exploration_goal((*goals)[i], reader.member_path("goals") + "[" + std::to_string(i) + "]"));
        }
    }
    // Taken as read, without looking the id up among the goals above.
    mission.current_goal_id = optional_text(reader, "currentGoalId");
    mission.created_at = required_member<std::string>(reader, "createdAt");
    mission.finished_at = optional_text(reader, "finishedAt");
    return mission;
}

// The keys must match those deserialize_exploration_goal asks for, since a required key missing
// here would make stored text unreadable.
Json exploration_goal_to_json(const ExplorationGoal& goal) {
    Json out = Json::object();
    out["id"] = goal.id;
    out["ordinal"] = goal.ordinal;
    out["retryOf"] = nullable(goal.retry_of);
    out["title"] = goal.title;
    out["intent"] = goal.intent;
    out["acceptanceCriteria"] = goal.acceptance_criteria;
    out["status"] = goal.status;
    out["attempt"] = goal.attempt;
    out["startedAt"] = nullable(goal.started_at);
    out["finishedAt"] = nullable(goal.finished_at);
    return out;
}

Json exploration_mission_to_json(const ExplorationMission& mission) {
    Json out = Json::object();
    out["id"] = mission.id;
    out["productId"] = mission.product_id;
    out["documentId"] = mission.document_id;
    out["nodeId"] = mission.node_id;
    out["nodeKind"] = mission.node_kind;
    out["objective"] = mission.objective;
    out["startUrl"] = mission.start_url;
    out["codexThreadId"] = nullable(mission.codex_thread_id);
    out["status"] = mission.status;
    // Starts as an array, so a mission without goals is written as [] and not as null.
    Json goals = Json::array();
    for (const auto& goal : mission.goals) goals.push_back(exploration_goal_to_json(goal));
    out["goals"] = goals;
    out["currentGoalId"] = nullable(mission.current_goal_id);
    out["createdAt"] = mission.created_at;
    out["finishedAt"] = nullable(mission.finished_at);
    return out;
}

std::string serialize_exploration_mission(const ExplorationMission& mission) {
    return to_json_text(exploration_mission_to_json(mission));
}

}  // namespace qorva::exploration
