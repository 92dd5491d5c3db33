/*
 * Lists the screenshots of one session as tokens with file path and page details, and turns cited
 * tokens back into chapter images. The listing checks the session row, loads its steps and their
 * screenshot assets, joins the two in memory by step id, and drops assets whose file is missing.
 * The resolver works only on the list it is given and asks neither database nor disk, so its
 * result is as current as that list.
 */
#include "services/exploration/agent_loop/screenshot_tokens.hpp"

#include <filesystem>
#include <map>

#include "db/evidence_asset.hpp"
#include "db/exploration_session.hpp"
#include "db/exploration_step.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"
#include "db/with_connection.hpp"

namespace qorva::exploration {
namespace {

// The page record of a step: after the action when known, else before.
Json page_record(const db::ExplorationStepRow& step) {
    // The choice rests on presence alone: an after-record that does not parse gives an empty
    // object and does not fall back to the before-record.
    const auto& text = step.page_after_json ? step.page_after_json : step.page_before_json;
    if (!text) return Json::object();
    try {
        return parse_json_strict(*text);
    } catch (const std::exception&) {
        return Json::object();
    }
}

// A missing or non-string member gives an empty string, so a damaged page record costs the title
// or URL but not the screenshot.
std::string text_member(const Json& record, const char* name) {
    if (!record.is_object()) return {};
    const auto it = record.find(name);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::vector<AgentScreenshotOutput> list_agent_screenshots(const AppState& state, std::int64_t session_id) {
    return with_connection(state, [&](db::Connection& connection) {
        const auto sessions =
            db::select_rows<db::ExplorationSessionRow>(connection, "WHERE id = ? AND deleted = 0", {session_id});
        if (sessions.empty()) throw not_found("exploration.notFound");
        std::vector<AgentScreenshotOutput> out;
        const auto steps = db::select_rows<db::ExplorationStepRow>(
            connection, "WHERE session_id = ? AND deleted = 0 ORDER BY plan_index ASC", {session_id});
        if (steps.empty()) return out;
        std::map<std::int64_t, const db::ExplorationStepRow*> by_id;
        // The map points into steps, which must not be changed or moved while the loop below uses
        // it.
        for (const auto& step : steps) by_id[step.id] = &step;
        // One query for the session's steps rather than one per step.
        const auto assets = db::select_rows<db::EvidenceAssetRow>(
            connection,
            "WHERE deleted = 0 AND kind = 'screenshot' AND step_id IN "
            "(SELECT id FROM exploration_step WHERE session_id = ? AND deleted = 0) ORDER BY id ASC",
            {session_id});
        const std::filesystem::path folder = state.data_root / "evidence" / std::to_string(sessions.front().product_id) /
                                             std::to_string(session_id);
        for (const auto& asset : assets) {
            const auto step = by_id.find(asset.step_id);
            // Steps and assets come from two queries, so an asset may belong to a step that the
            // first one did not return.
            if (step == by_id.end()) continue;
            const std::filesystem::path file = folder / asset.relative_path;
            std::error_code ec;
            // With the error code overload, a path that cannot be examined counts as a missing
            // file and does not throw.
            if (!std::filesystem::is_regular_file(file, ec)) continue;
            const Json page = page_record(*step->second);
            AgentScreenshotOutput shot;
            shot.token = "qorva-shot-" + std::to_string(asset.id);
            shot.path = file.string();
            shot.scenario_id = step->second->ir_scenario_id;
            shot.page_url = text_member(page, "url");
            shot.page_title = text_member(page, "title");
            out.push_back(std::move(shot));
        }
        return out;
    });
}

std::vector<chapters::ChapterImage> resolve_screenshot_tokens(const std::vector<AgentScreenshotOutput>& listed,
                                                              const std::vector<std::string>& tokens) {
    // Keys are copies but values point into listed; emplace keeps the first entry if a token
    // occurs twice.
    std::map<std::string, const AgentScreenshotOutput*, std::less<>> by_token;
    for (const auto& shot : listed) by_token.emplace(shot.token, &shot);
    std::vector<chapters::ChapterImage> images;
    for (const auto& token : tokens) {
        const auto found = by_token.find(token);
        if (found == by_token.end()) throw bad_request("exploration.agentLoopScreenshotInvalid");
        // The token itself becomes the image name, which is what write_agent_loop_document
        // compares to find repeats.
        images.push_back(chapters::ChapterImage{token, {}, found->second->path});
    }
    return images;
}

}  // namespace qorva::exploration
