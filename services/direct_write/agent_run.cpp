#include "services/direct_write/agent_run.hpp"

#include <optional>
#include <stop_token>
#include <system_error>

#include "config/config.hpp"
#include "db/pool.hpp"
#include "db/product.hpp"
#include "db/row.hpp"
#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "services/direct_write/prompt.hpp"
#include "services/direct_write/service.hpp"
#include "services/docs_store/layout.hpp"
#include "services/docs_store/outline.hpp"
#include "services/exploration/agent_loop/loop_support.hpp"
#include "services/models/model_configs.hpp"
#include "services/tools/codex_launch.hpp"

namespace qorva::direct_write {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kLogTarget = "qorva::services::direct_write::codex";

db::ProductRow product_by_key(const AppState& state, std::int64_t product_id) {
    std::optional<db::ProductRow> row;
    try {
        auto connection = state.db->acquire();
        row = db::find_row<db::ProductRow>(*connection, db::DbValue(product_id));
    } catch (const ApiError&) {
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
    exploration::check_project_root(state.data_root, root);
    const auto prompt = build_direct_write_prompt(product.name, root, *run, *outline, product.document_language);
    const auto model = load_default_model(state, "multimodal");

    const AppConfig& config = *state.config;
    process::Options command;
    command.argv = {resolve_codex_program(config).string(),
                    "exec",
                    "--sandbox",
                    "read-only",
                    "--color",
                    "never",
                    "-C",
                    root.string(),
                    "--skip-git-repo-check",
                    "--ephemeral",
                    "--json",
                    "-c",
                    R"(otel.exporter="none")",
                    "-c",
                    "sandbox_workspace_write.network_access=true",
                    "-"};
    command.working_dir = root.string();
    set_codex_home_env(command, codex_home_dir(config));
    configure_codex_model_provider(command, model);
    codegraph_mcp_server_args(command, root);
    direct_write_mcp_server_args(command, direct_write_mcp_url(config));
    set_command_env(command, kTokenVariable, token);
    command.stdin_data = prompt;
    command.timeout = kAgentTimeLimit;
    // Drained to the end so a talkative agent never blocks on a full pipe;
    // only the head is kept, and nothing of it is used.
    for (auto* stream : {&command.out, &command.err}) {
        stream->collect_cap = kAgentStreamKeep;
        stream->keep = process::OutputOptions::Keep::head;
        stream->end_when_full = false;
    }

    logger(kLogTarget)->info("direct write codex request task_id={} product_id={} document_id={} model={}", run_id,
                             run->product_id, run->document_id, model.model);

    std::optional<process::Child> child;
    try {
        child.emplace(std::move(command));
    } catch (const std::system_error&) {
        throw bad_gateway("directWrite.codexUnavailable");
    }
    // A cancel (also one that came before this point) ends the agent at once.
    const std::stop_callback on_cancel(cancel.stop_token(), [&child] { child->kill(); });
    const auto exit = child->wait();
    if (cancel.is_cancelled()) return;
    if (exit.timed_out) throw bad_gateway("directWrite.codexTimeout");
    if (exit.code == 0) return;
    const ApiError failure = bad_gateway("directWrite.codexFailed");
    logger(kLogTarget)->warn("direct write codex failed task_id={} status={} code={} description={}", run_id,
                             exit.code, failure.code(), failure.message());
    throw failure;
}

void record_outcome(DirectWriteRun& run, const std::optional<DirectWritePending>& pending,
                    const std::optional<ApiError>& failure) {
    bool written = false;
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
        recount_direct_write_run(run);
        run.status = "succeeded";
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
        if (run->cancel_requested || run->status == "cancelled" || run->status == "succeeded") return *run;
        const auto pending = service.with_pending(run_id, [](const DirectWritePending* entry) {
            return entry ? std::optional(*entry) : std::nullopt;
        });
        record_outcome(*run, pending, failure);
        return *run;
    });
    if (!settled) return;
    service.clear_active_run(run_id);
    service.revoke_run_tokens(run_id);
    service.remove_pending(run_id);
    service.publish_direct_write_snapshot(state, *settled);
}

}  // namespace

void direct_write_mcp_server_args(process::Options& command, std::string_view url) {
    http_mcp_server_args(command, "qorva_direct", url, kTokenVariable);
}

void run_direct_write_agent(const AppState& state, const std::string& run_id, const std::string& token,
                            const CancellationToken& cancel) {
    DirectWriteService* service = nullptr;
    try {
        service = &direct_write_service(state);
    } catch (...) {
        state.tasks->finish(kDirectWriteTaskKind, run_id, cancel);
        return;
    }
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
