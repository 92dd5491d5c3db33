/*
 * Runs one direct write from start to settlement. run_direct_write_agent looks up the service,
 * then lets run_agent_phase gather the run, product, outline and model, build the prompt and wait
 * for the agent; what is thrown there is caught and kept as the failure. finish_run then closes
 * the task and has record_outcome judge the result by the pending entry, which holds the nodes to
 * write and the ids already saved. The agent's return carries no chapters, so that entry must stay
 * in place until the outcome is recorded.
 */
#include "services/direct_write/agent_run.hpp"

#include <optional>

#include "config/config.hpp"
#include "db/pool.hpp"
#include "db/product.hpp"
#include "db/row.hpp"
#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "services/agent/agent_request.hpp"
#include "services/agent/project_root.hpp"
#include "services/direct_write/prompt.hpp"
#include "services/direct_write/service.hpp"
#include "services/docs_store/layout.hpp"
#include "services/docs_store/outline.hpp"
#include "services/models/model_configs.hpp"
#include "services/agent/codex_launch.hpp"

namespace qorva::direct_write {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kLogTarget = "qorva::services::direct_write::codex";

// Turns a missing row into product.notFound. The connection is local to the try block, so it is
// gone before the caller goes on to the long agent run.
db::ProductRow product_by_key(const AppState& state, std::int64_t product_id) {
    std::optional<db::ProductRow> row;
    try {
        auto connection = state.db->acquire();
        row = db::find_row<db::ProductRow>(*connection, db::DbValue(product_id));
    } catch (const ApiError&) {
        // Kept apart from the handler below so that an ApiError reaches the run with its own code
        // instead of as an internal error.
        throw;
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
    if (!row) throw not_found("product.notFound");
    return std::move(*row);
}

// Starts the agent and waits for it. Returns normally when the agent phase
// succeeded (also when the run's token was cancelled), else throws ApiError.
void run_agent_phase(const AppState& state, DirectWriteService& service, const std::string& run_id,
                     const std::string& token, const CancellationToken& cancel) {
    const auto run = service.find_direct_write_run(run_id);
    if (!run) throw not_found("directWrite.notFound");
    const auto product = product_by_key(state, run->product_id);
    const auto paths = docs_store::load_project_docs_store(state, run->product_id);
    const auto outline = docs_store::load_docs_outline(paths.root);
    if (!outline) throw not_found("outline.notFound");
    const auto root = resolve_direct_write_project_root(product.root_path, paths.root);
    // A root refused here ends the phase before a prompt is built or an agent launched.
    agent::check_project_root(state.data_root, root);
    const auto prompt = build_direct_write_prompt(product.name, root, *run, *outline, product.document_language);
    const auto model = load_default_model(state, "multimodal");

    const AppConfig& config = *state.config;
    agent::AgentRequest request;
    agent::CodexJob& job = request.job;
    job.launch = agent::prepare_codex_launch(config, root, model);
    job.prompt = prompt;
    job.network_access = true;
    job.trailing_args = direct_write_mcp_server_args(direct_write_mcp_url(config));
    // The token's value travels in the environment, while the MCP arguments carry the name of the
    // variable. Both must use kTokenVariable, or the agent would look for its token in the wrong
    // place.
    job.env.emplace_back(kTokenVariable, token);
    // 14,400 seconds are four hours for all targets together, because one agent run works through
    // the whole list.
    job.time_limit = kAgentTimeLimit;
    // A cancel (also one that came before this point) ends the agent at once,
    // and the run settles as the cancel left it.
    job.cancel = cancel;
    // A cancelled agent comes back as a normal return, so finish_run gets no failure for it and
    // finds the cancel in the run record instead.
    request.returns_cancel = true;
    request.codes = {"directWrite.codexUnavailable", "directWrite.codexTimeout", "directWrite.codexFailed", ""};
    request.records.operation = "directWrite.codex";
    request.records.request = Json{{"taskId", run_id}, {"productId", run->product_id}, {"documentId", run->document_id}};
    // Capturing run_id by reference holds because run_agent_request waits for the agent before
    // this function returns. Only codexFailed is logged here, with the exit status; an unavailable
    // or timed-out agent leaves no line from this hook.
    request.on_failure = [&run_id](const ApiError& failure, const agent::CodexJobResult& outcome) {
        if (failure.code() != "directWrite.codexFailed") return;
        logger(kLogTarget)->warn("direct write codex failed task_id={} status={} code={} description={}", run_id,
                                 outcome.exit.code, failure.code(), failure.message());
    };

    logger(kLogTarget)->info("direct write codex request task_id={} product_id={} document_id={} model={}", run_id,
                             run->product_id, run->document_id, model.model);

    // The agent's results arrive through the MCP tools; its output is only
    // read for the failure.
    agent::run_agent_request(std::move(request));
}

// Success is judged by the saved nodes, not by how the agent ended. With five pending nodes all
// saved, even a timeout settles as succeeded and the failure is dropped. With four of five saved
// the run fails, with the failure's code if there is one, else with directWrite.incomplete. In the
// failed case targets and scenarios keep their statuses.
void record_outcome(DirectWriteRun& run, const std::optional<DirectWritePending>& pending,
                    const std::optional<ApiError>& failure) {
    bool written = false;
    // Without a pending entry nothing shows that the nodes were saved, so written stays false.
    if (pending) {
        written = true;
        for (const auto& [node_id, entry] : pending->pending_nodes) {
            if (!pending->saved_node_ids.count(node_id)) written = false;
        }
    }
    if (written) {
        for (auto& target : run.features) {
            target.status = "succeeded";
            target.overview_written = true;
            for (auto& scenario : target.scenarios) {
                scenario.status = "succeeded";
                scenario.written = true;
            }
        }
        // Must follow the loop, since the counts are derived from the flags it sets.
        recount_direct_write_run(run);
        run.status = "succeeded";
        // Both error fields are cleared because the log message below is chosen by them.
        run.error_code.reset();
        run.error.reset();
    } else {
        run.status = "failed";
        if (failure) {
            run.error_code = failure->code();
            run.error = failure->message();
        } else {
            run.error_code = "directWrite.incomplete";
            run.error = "AI direct write finished before all target nodes were written.";
        }
    }
    run.current_feature_node_id.reset();
    run.current_feature_title.reset();
    run.current_scenario_title.reset();
    run.updated_at = utc_now_text();
    const std::string text = run.error ? *run.error : std::string("Direct write finished.");
    LocalizedMessage message;
    if (!run.error_code) {
        message = localized_message_new("server.directWrite.completed");
        message = localized_message_count_param(std::move(message), "targets", run.total_features);
        message = localized_message_count_param(std::move(message), "scenarios", run.total_scenarios);
    } else {
        message = localized_message_new("server.directWrite.failed");
    }
    run.logs.push_back(direct_write_log_entry(run.updated_at, localized_message_fallback(std::move(message), text)));
}

void finish_run(const AppState& state, DirectWriteService& service, const std::string& run_id,
                const CancellationToken& cancel, const std::optional<ApiError>& failure) {
    state.tasks->finish(kDirectWriteTaskKind, run_id, cancel);
    const auto settled = service.with_run(run_id, [&](DirectWriteRun* run) -> std::optional<DirectWriteRun> {
        if (run == nullptr) return std::nullopt;
        // A run that was cancelled or has already succeeded keeps its record, so a late agent
        // failure cannot overwrite it. The copy is still returned, so cleanup and publishing
        // follow as usual.
        if (run->cancel_requested || run->status == "cancelled" || run->status == "succeeded") return *run;
        // Taken as a copy, so record_outcome does not depend on the entry itself.
        const auto pending = service.with_pending(run_id, [](const DirectWritePending* entry) {
            return entry ? std::optional(*entry) : std::nullopt;
        });
        record_outcome(*run, pending, failure);
        return *run;
    });
    if (!settled) return;
    // Publishing comes last: when the settled state goes out, the run is no longer the active one
    // and its tokens are revoked.
    service.clear_active_run(run_id);
    service.revoke_run_tokens(run_id);
    service.remove_pending(run_id);
    service.publish_direct_write_snapshot(state, *settled);
}

}  // namespace

// The options object is just a collector: the helper fills its argv, and that list is moved out as
// the job's trailing arguments.
std::vector<std::string> direct_write_mcp_server_args(std::string_view url) {
    process::Options declared;
    agent::http_mcp_server_args(declared, "qorva_direct", url, kTokenVariable);
    return std::move(declared.argv);
}

void run_direct_write_agent(const AppState& state, const std::string& run_id, const std::string& token,
                            const CancellationToken& cancel) {
    DirectWriteService* service = nullptr;
    try {
        service = &direct_write_service(state);
    } catch (...) {
        // Without the service there is no run record to settle, so only the task is closed.
        state.tasks->finish(kDirectWriteTaskKind, run_id, cancel);
        return;
    }
    // Stays empty when the agent ended normally or was cancelled. The separate try blocks let a
    // failure of the agent phase still reach the settling step.
    std::optional<ApiError> failure;
    try {
        run_agent_phase(state, *service, run_id, token, cancel);
    } catch (...) {
        failure = error_from_exception(std::current_exception());
    }
    try {
        finish_run(state, *service, run_id, cancel, failure);
    } catch (const std::exception& error) {
        logger(kLogTarget)->error("direct write settle failed task_id={} error={}", run_id, error.what());
    }
}

}  // namespace qorva::direct_write
