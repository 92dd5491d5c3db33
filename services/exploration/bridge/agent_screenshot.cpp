/*
 * Turns an agent's screenshot request into a completed assertion step. The step is recorded first
 * because the stored picture needs its id; the capture, the page lookup and the completion follow.
 * The page reported to the agent is read back from the step's row, not from the browser.
 */
#include "services/exploration/bridge/agent_screenshot.hpp"

#include "core/secret_index.hpp"
#include "db/evidence_asset.hpp"
#include "db/exploration_session.hpp"
#include "db/exploration_step.hpp"
#include "services/exploration/bridge/bridge_screenshots.hpp"
#include "db/with_connection.hpp"
#include "services/exploration/bridge/intent_steps.hpp"
#include "services/exploration/ir/text_rules.hpp"
#include "services/exploration/start/cache.hpp"

namespace qorva::exploration {
namespace {

constexpr const char* kDefaultIntent = "记录页面截图";

// Yields an empty string when the page is not an object, the member is missing or it is not a
// string, so an unreadable page leads to an empty URL and title rather than an error.
std::string text_of(const Json& page, const char* member) {
    if (!page.is_object()) return {};
    const auto found = page.find(member);
    return found != page.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

AgentScreenshotOutput record_agent_screenshot(const AppState& state, const CaptureTarget& target, std::int64_t session_id,
                                              const BridgeScreenshotInput& input) {
    // The callback is optional and is tested before it is called. Asking it first means a refused
    // request leaves no step behind.
    if (target.restart_required && target.restart_required()) throw conflict("exploration.headlessRestartRequired");
    std::string intent = input.description ? std::string(trimmed(*input.description)) : std::string();
    // A description of nothing but white space gets the same default as a missing one.
    if (intent.empty()) intent = kDefaultIntent;
    // The agent's words about the picture become the step's row and the
    // evidence's caption: they keep the run's known secrets out.
    intent = SecretIndex(exploration_known_secrets(state, session_id)).masked(intent, MaskStyle::Reading);
    // Validation comes after masking, so it judges the very text that is stored.
    validate_intent_text(intent);
    const std::int64_t node_id = load_action_step_node(state, session_id);

    const Json metadata{{"agentScreenshot", true}};
    IntentStepInput step;
    step.intent = intent;
    step.step_kind = "assert";
    step.ir_scenario_id = input.scenario_id;
    step.ir_step_index = 1;
    step.metadata = metadata;
    step.session_id = session_id;
    step.node_id = node_id;
    const std::int64_t step_id = record_intent_step(state, step);

    const auto captured = capture_image(state, target, input.full_page, "agent");
    const auto stored =
        store_captured_image(state, session_id, "screenshot", "agent-" + std::to_string(now_unix_millis()), captured, step_id);
    // The token is built from the asset id, so a picture stored without a row cannot be cited and
    // the call fails.
    if (!stored.asset_id) throw internal_error_from("agent screenshot stored without its row");

    const auto [product_id, page] = with_connection(state, [&](db::Connection& connection) {
        Json record;
        const auto steps = db::select_rows<db::ExplorationStepRow>(connection, "WHERE id = ?", {step_id});
        if (!steps.empty() && steps.front().page_before_json) {
            try {
                record = parse_json_strict(*steps.front().page_before_json);
            } catch (const std::exception&) {
                // Broken page JSON costs only the URL and title; the screenshot is still completed
                // and returned.
                record = Json();
            }
        }
        const auto sessions = db::select_rows<db::ExplorationSessionRow>(connection, "WHERE id = ?", {session_id});
        return std::pair<std::int64_t, Json>(sessions.empty() ? 0 : sessions.front().product_id, std::move(record));
    });

    IntentStepCompletion completion;
    completion.step_id = step_id;
    completion.assertion_status = "passed";
    completion.result_text = "页面截图已保存";
    // The page recorded before the step also serves as the page after it: taking a picture is
    // treated as leaving the page unchanged.
    completion.after_page = page;
    completion.metadata = metadata;
    complete_intent_step(state, completion);

    AgentScreenshotOutput out;
    // Asset id 42 gives "qorva-shot-42".
    out.token = "qorva-shot-" + std::to_string(*stored.asset_id);
    // The stored path is relative to the session's folder: product 3, session 8 and "a.png" give
    // evidence/3/8/a.png under the data root.
    out.path = (state.data_root / "evidence" / std::to_string(product_id) / std::to_string(session_id) /
                std::filesystem::path(stored.relative_path))
                   .make_preferred()
                   .string();
    out.scenario_id = input.scenario_id;
    out.page_url = text_of(page, "url");
    out.page_title = text_of(page, "title");
    return out;
}

// scenarioId is written even when there is none, as null, so the reader finds the same members
// each time.
Json serialize_agent_screenshot_output(const AgentScreenshotOutput& o) {
    return Json{{"token", o.token},
                {"path", o.path},
                {"scenarioId", o.scenario_id ? Json(*o.scenario_id) : Json(nullptr)},
                {"pageUrl", o.page_url},
                {"pageTitle", o.page_title}};
}

}  // namespace qorva::exploration
