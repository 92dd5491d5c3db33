/*
 * Keeps the results of an exploration in two separate places. One path copies a script into a
 * record, masks its fill values, writes it as YAML under the folder's lock and then prunes older
 * files. The other loads a completed session, parses its mission, gathers the step titles, pages
 * and durations behind the passed goals, and inserts one database row. The two paths share no
 * state: files carry the script and its gaps, the row carries goals and totals.
 */
#include "services/exploration/start/experience.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>

#include <sqlite3.h>

#include "db/exploration_experience.hpp"
#include "db/exploration_session.hpp"
#include "db/exploration_step.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "db/with_connection.hpp"
#include "services/exploration/ir/ir_write.hpp"
#include "services/exploration/ir/text_rules.hpp"
#include "services/docs_store/node_folder.hpp"

namespace qorva::exploration {
namespace {

// Works on its own copy of the steps, so the caller's script keeps its fill values. Steps with
// another action pass through unchanged, including their value.
std::vector<IrStep> masked(std::vector<IrStep> steps) {
    for (auto& step : steps) {
        if (step.action == IrAction::Fill) step.value = "{{用户输入}}";
    }
    return steps;
}

}  // namespace

std::filesystem::path exploration_experience_dir(const std::filesystem::path& data_root, std::int64_t product_id,
                                                 std::int64_t node_id) {
    return docs_store::exploration_node_dir(data_root, product_id, node_id);
}

std::vector<std::filesystem::path> list_experience_files(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    // A missing folder means nothing has been saved yet and gives an empty list. Other failures to
    // open it throw, so they are not taken for an empty folder.
    if (error) {
        if (error == std::errc::no_such_file_or_directory) return files;
        throw std::filesystem::filesystem_error("list experience files", folder, error);
    }
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) break;
        const auto& path = it->path();
        const std::string stem = path.stem().string();
        // The name must start with the prefix and end in exactly .yaml:
        // experience-1700000000000.yaml is listed, experience-1700000000000.yml is not. Files left
        // out here are also never pruned.
        if (path.extension() == ".yaml" && stem.rfind("experience-", 0) == 0) files.push_back(path);
    }
    // Directory order is unspecified. Sorting by path puts the millisecond names oldest first as
    // long as the numbers have equally many digits, and the pruning after a save relies on that
    // order.
    std::sort(files.begin(), files.end());
    return files;
}

ExperienceRecord build_experience_record(const ExplorationIr& script, const ExperienceSource& source) {
    ExperienceRecord record;
    record.owner = script.owner;
    record.name = script.name;
    record.base_url = script.base_url;
    // Setup steps and scenario steps are held apart, so each list needs its own masking call
    // before it enters the record.
    record.setup = masked(script.setup);
    for (const auto& scenario : script.scenarios) {
        IrScenario copy = scenario;
        copy.steps = masked(std::move(copy.steps));
        record.scenarios.push_back(std::move(copy));
    }
    record.source = source;
    return record;
}

std::filesystem::path save_exploration_experience_file(const std::filesystem::path& data_root, std::int64_t product_id,
                                                       std::int64_t node_id, std::int64_t session_id,
                                                       std::int64_t revision, const std::string& outcome,
                                                       const ExplorationIr& script,
                                                       const std::vector<std::string>& known_gaps) {
    // Checked first, so a script without scenarios writes no file and prunes none.
    if (script.scenarios.empty()) throw bad_request("exploration.experienceEmpty");
    const auto folder = exploration_experience_dir(data_root, product_id, node_id);
    ExperienceRecord record = build_experience_record(script, {session_id, node_id, revision, utc_now_text(), outcome});
    record.known_gaps = known_gaps;
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    const auto path = folder / ("experience-" + std::to_string(millis) + ".yaml");
    // Writing, listing and deleting form one unit under the folder's lock. The handle is declared
    // before the guard and so outlives it, which keeps the mutex alive until it is unlocked.
    const auto lock = docs_store::node_folder_lock(folder);
    std::lock_guard guard(*lock);
    try {
        // The text is built before the folder is created, so a failed conversion leaves the disk
        // as it was.
        const std::string text = experience_record_to_yaml(record);
        std::filesystem::create_directories(folder);
        docs_store::write_node_file(path, text);
        auto files = list_experience_files(folder);
        // The list already holds the new file. With five files, i + 3 < 5 holds for 0 and 1, so
        // the two oldest go. Adding to i instead of subtracting from size() avoids unsigned
        // wrap-around when fewer than three files exist.
        for (std::size_t i = 0; i + kExperienceFilesKept < files.size(); ++i) std::filesystem::remove(files[i]);
    } catch (const ApiError&) {
        throw;
    } catch (const std::exception& error) {
        throw internal_error_from(error);
    }
    return path;
}

// The remaining goals keep their mission order. The status is compared as exact text, so any other
// spelling counts as not passed.
std::vector<ExplorationGoal> retain_passed_goals(std::vector<ExplorationGoal> goals) {
    goals.erase(std::remove_if(goals.begin(), goals.end(), [](const auto& goal) { return goal.status != "passed"; }), goals.end());
    return goals;
}

// Keeps first-seen order and ignores blank text. The search is linear, which suits the short lists
// built per session.
void push_unique_text(std::vector<std::string>& list, const std::string& text) {
    if (is_blank(text) || std::find(list.begin(), list.end(), text) != list.end()) return;
    list.push_back(text);
}

void record_exploration_experience(const AppState& state, std::int64_t session_id) {
    with_connection(state, [&](db::Connection& connection) {
        auto sessions = db::select_rows<db::ExplorationSessionRow>(connection, "WHERE id = ? AND deleted = 0", {session_id});
        if (sessions.empty()) throw not_found("exploration.notFound");
        const auto& session = sessions.front();
        // A session that is not completed or has no mission is no error here: the call returns
        // without a row.
        if (session.status != "completed" || !session.mission_json) return;
        // Both the draft application and the end of a batch record a session;
        // the second call finds the row and leaves it as it is.
        db::Statement existing(connection, "SELECT 1 FROM exploration_experience WHERE session_id = ?");
        existing.bind(1, session_id);
        if (existing.step()) return;
        ExplorationMission mission;
        try {
            mission = deserialize_exploration_mission(*session.mission_json);
        } catch (const std::exception&) {
            return;
        }
        const auto goals = retain_passed_goals(mission.goals);
        if (goals.empty()) return;
        // The plan order fixes the order of titles and pages, because push_unique_text keeps the
        // first occurrence.
        const auto steps = db::select_rows<db::ExplorationStepRow>(
            connection, "WHERE session_id = ? AND deleted = 0 ORDER BY plan_index ASC", {session_id});
        Json goal_views = Json::array();
        std::vector<std::string> all_steps;
        std::vector<std::string> all_pages;
        std::int64_t total = 0;
        for (const auto& goal : goals) {
            std::vector<std::string> titles;
            std::vector<std::string> pages;
            std::int64_t duration = 0;
            for (const auto& step : steps) {
                if (step.goal_id != goal.id) continue;
                push_unique_text(titles, step.title);
                if (step.page_path) push_unique_text(pages, *step.page_path);
                // Duration is added for each step of the goal, even when its title is a repeat.
                // Two steps titled "Open cart" with 200 and 300 ms give one title and 500 ms; a
                // step without a duration adds 0.
                duration += step.duration_ms.value_or(0);
            }
            Json view = Json::object();
            view["title"] = goal.title;
            view["intent"] = goal.intent;
            view["acceptanceCriteria"] = goal.acceptance_criteria;
            view["verdict"] = "passed";
            view["steps"] = titles;
            view["pagePaths"] = pages;
            view["durationMs"] = duration;
            goal_views.push_back(view);
            // The session lists are merged goal by goal, so a title shared by two goals appears
            // once here but stays in both goal views.
            for (const auto& title : titles) push_unique_text(all_steps, title);
            for (const auto& page : pages) push_unique_text(all_pages, page);
            // Steps that belong to no passed goal are missing from this total, so it can be
            // shorter than the whole session.
            total += duration;
        }
        // One timestamp is taken for all three date columns so that they agree exactly.
        const std::string now = utc_now_text();
        using R = db::ExplorationExperienceRow;
        db::RowChange<R> row;
        row.set(&R::session_id, session_id)
            .set(&R::product_id, session.product_id)
            .set(&R::outline_node_id, session.outline_node_id.value_or(0))
            .set(&R::outline_document_id, session.outline_document_id)
            .set(&R::mode, session.mode.value_or("auto"))
            .set(&R::mission_intent, mission.objective)
            .set(&R::goals_json, to_json_text(goal_views))
            .set(&R::steps_json, to_json_text(Json(all_steps)))
            .set(&R::page_paths_json, to_json_text(Json(all_pages)))
            .set(&R::success, true)
            .set(&R::duration_ms, total)
            .set(&R::applied_at, now)
            .set(&R::created_at, now)
            .set(&R::updated_at, now);
        try {
            db::insert_row(connection, row);
        } catch (const db::DbError& error) {
            // A concurrent recording of the same session won the race.
            if (error.sqlite_code() != SQLITE_CONSTRAINT_UNIQUE) throw;
        }
    });
}

}  // namespace qorva::exploration
