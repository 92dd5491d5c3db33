/*
 * Builds the summary an agent gets when it resumes a session, then writes it as JSON. Stored facts
 * are read from the database first; after that the live bridge is tried, and a successful
 * observation replaces the stored page signature and marks the browser as usable. When the bridge
 * is foreign, absent or failing, the stored part is still returned, with a message giving the
 * reason.
 */
#include "services/exploration/bridge/resume_summary.hpp"

#include <limits>
#include <mutex>

#include "db/exploration_action.hpp"
#include "db/exploration_stage.hpp"
#include "services/exploration/bridge/bridge_screenshots.hpp"
#include "db/with_connection.hpp"
#include "services/exploration/runner/runner_session.hpp"

namespace qorva::exploration {
namespace {

// The first two texts are complete messages; kUnavailable is a prefix that gets the runner error's
// own message appended.
constexpr const char* kForeignBridge = "浏览器桥接不属于当前进程，需要重新启动探索；以下仅是持久化恢复摘要";
constexpr const char* kNoBridge = "浏览器已关闭，需要重新启动探索，不能伪造从中断处继续";
constexpr const char* kUnavailable = "受控浏览器不可用，需要重新启动探索：";

// Reads the revision out of a stage's stored output and treats it as optional: missing or empty
// text, broken JSON, a non-object, an absent member or a non-integer number all give no revision
// instead of an error.
std::optional<std::int64_t> revision_of(const std::optional<std::string>& output) {
    if (!output || output->empty()) return std::nullopt;
    try {
        const Json value = parse_json_strict(*output);
        if (!value.is_object()) return std::nullopt;
        const auto revision = value.find("revision");
        if (revision == value.end()) return std::nullopt;
        // is_number_integer is also true for unsigned numbers, so the second test keeps those for
        // the range check below. There 9223372036854775807 is accepted, while 9223372036854775808
        // would not fit the signed type and gives no revision.
        if (revision->is_number_integer() && !revision->is_number_unsigned()) return revision->get<std::int64_t>();
        if (revision->is_number_unsigned() &&
            revision->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(revision->get<std::uint64_t>());
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

void read_records(db::Connection& connection, ResumeOutput& out) {
    // The highest sequence wins and the id breaks ties. A failed action counts as completed here,
    // an uncertain one does not. All four fields come from this one row, so they describe the same
    // moment.
    const auto completed = db::select_rows<db::ExplorationActionRow>(
        connection,
        "WHERE deleted = 0 AND session_id = ? AND sequence IS NOT NULL AND delivery_status IN "
        "('settled', 'feedback', 'no_effect', 'unsettled', 'failed') ORDER BY sequence DESC, id DESC LIMIT 1",
        {out.session_id});
    if (!completed.empty()) {
        out.last_completed_sequence = completed.front().sequence;
        out.ir_scenario_id = completed.front().ir_scenario_id;
        out.ir_step_index = completed.front().ir_step_index;
        out.last_page_signature = completed.front().after_signature;
    }
    // Actions whose outcome is uncertain are listed apart, oldest id first, whether or not they
    // have a sequence.
    for (const auto& row : db::select_rows<db::ExplorationActionRow>(
             connection, "WHERE deleted = 0 AND session_id = ? AND delivery_status = 'uncertain' ORDER BY id",
             {out.session_id})) {
        out.uncertain_request_ids.push_back(row.request_id);
    }
    // The watermark is the highest id among undeleted evidence of the session's undeleted steps;
    // with no such evidence it stays 0.
    db::Statement newest(connection,
                         "SELECT a.id FROM evidence_asset a WHERE a.deleted = 0 AND a.step_id IN "
                         "(SELECT s.id FROM exploration_step s WHERE s.deleted = 0 AND s.session_id = ?) "
                         "ORDER BY a.id DESC LIMIT 1");
    newest.bind_all({out.session_id});
    if (newest.step()) out.evidence_high_watermark = newest.column_int64(0);
    // Only the newest row of the two stages is consulted. If its output holds no revision, older
    // rows are not searched.
    const auto stages = db::select_rows<db::ExplorationStageRow>(
        connection,
        "WHERE deleted = 0 AND session_id = ? AND stage IN ('agent-loop', 'ui-implementation') ORDER BY id DESC LIMIT 1",
        {out.session_id});
    if (!stages.empty()) out.ir_revision = revision_of(stages.front().output_json);
}

}  // namespace

ResumeOutput build_resume_summary(const AppState& state, std::int64_t session_id, bool granted_here,
                                  const CaptureTarget* live_bridge) {
    ResumeOutput out;
    out.session_id = session_id;
    // Runs before the bridge checks, so each early return below already carries the stored facts.
    with_connection(state, [&](db::Connection& connection) { read_records(connection, out); });
    if (!granted_here) {
        out.message = kForeignBridge;
        return out;
    }
    if (!live_bridge || !live_bridge->runner) {
        out.message = kNoBridge;
        return out;
    }
    try {
        // The lock is held from the session check to the end of the observation, so the session
        // cannot be swapped by another holder of this mutex in between. A missing session is
        // thrown as an ApiError on purpose: the catch below turns it into a message like any other
        // runner failure.
        std::lock_guard lock(live_bridge->runner->mutex);
        if (!live_bridge->runner->session) throw bad_gateway("exploration.runnerUnavailable");
        out.observed = observe_with_retry(*live_bridge->runner->session, live_bridge->start_address, live_bridge->mobile);
    } catch (const ApiError& error) {
        out.message = std::string(kUnavailable) + error.message();
        return out;
    }
    // Reached only with a fresh observation. The struct starts as unavailable and needing a
    // restart, so these two flags change together, here and nowhere else.
    out.browser_available = true;
    out.requires_restart = false;
    // The live page outranks the signature stored after the last completed action.
    out.last_page_signature = observation_signature(*out.observed);
    return out;
}

Json serialize_resume_output(const ResumeOutput& o) {
    // Empty optionals wrapped by this helper appear as null, so their keys are present in every
    // answer; observed and message are left out when empty.
    const auto or_null = [](const auto& value) { return value ? Json(*value) : Json(nullptr); };
    Json out = Json::object();
    out["sessionId"] = o.session_id;
    out["lastCompletedSequence"] = or_null(o.last_completed_sequence);
    out["irRevision"] = or_null(o.ir_revision);
    out["irScenarioId"] = or_null(o.ir_scenario_id);
    out["irStepIndex"] = or_null(o.ir_step_index);
    out["lastPageSignature"] = or_null(o.last_page_signature);
    out["uncertainRequestIds"] = o.uncertain_request_ids;
    out["evidenceHighWatermark"] = o.evidence_high_watermark;
    out["browserAvailable"] = o.browser_available;
    out["requiresRestart"] = o.requires_restart;
    if (o.observed) out["observed"] = serialize_observation(*o.observed);
    if (o.message) out["message"] = *o.message;
    return out;
}

}  // namespace qorva::exploration
