/*
 * Keeps the derived parts of a run record in step and works out a node's kind, the MCP address and
 * the project root. The flags overview_written and written are the source:
 * recount_direct_write_run and refresh_direct_write_target_statuses derive counters and target
 * statuses from them, so both belong after a change of flags. complete_direct_write_run follows
 * that order itself. These functions take no lock on the record they are given, so a shared one
 * must be guarded by the caller.
 */
#include "services/direct_write/run_record.hpp"

#include <system_error>

#include "config/config.hpp"
#include "core/clock.hpp"
#include "core/text.hpp"
#include "services/docs_store/outline.hpp"

namespace qorva::direct_write {
namespace fs = std::filesystem;

bool is_active_run_status(std::string_view status) { return status == "queued" || status == "running"; }

// A requested cancel ends liveness at once, even while the status still reads queued or running.
bool is_live_run(const DirectWriteRun& run) { return !run.cancel_requested && is_active_run_status(run.status); }

DirectWriteLogEntry direct_write_log_entry(std::string at, LocalizedMessage message,
                                           std::optional<std::string> feature_title,
                                           std::optional<std::string> scenario_title,
                                           std::optional<std::string> detail) {
    DirectWriteLogEntry entry;
    entry.at = std::move(at);
    entry.feature_title = std::move(feature_title);
    entry.scenario_title = std::move(scenario_title);
    // Must be read before message is moved on the next line. Without a fallback the plain text is
    // empty.
    entry.message = message.fallback.value_or(std::string());
    entry.message_i18n = std::move(message);
    entry.detail = std::move(detail);
    return entry;
}

// A cancelled scenario does not hold its target back, but counts only if it was written. A running
// target with its overview and two scenarios written and a third cancelled adds 1 feature and 2
// scenarios.
void recount_direct_write_run(DirectWriteRun& run) {
    std::uint64_t features = 0;
    std::uint64_t scenarios = 0;
    for (const auto& target : run.features) {
        bool complete = target.overview_written && target.status != "cancelled";
        for (const auto& scenario : target.scenarios) {
            if (scenario.written) ++scenarios;
            else if (scenario.status != "cancelled") complete = false;
        }
        if (complete) ++features;
    }
    run.completed_features = features;
    run.completed_scenarios = scenarios;
}

void refresh_direct_write_target_statuses(DirectWriteRun& run) {
    for (auto& target : run.features) {
        if (target.status == "cancelled") continue;
        bool done = target.overview_written;
        for (const auto& scenario : target.scenarios) {
            if (!scenario.written && scenario.status != "cancelled") done = false;
        }
        // Works in both directions: a succeeded target with an unwritten part goes back to
        // running, while other statuses of unfinished targets stay.
        if (done) target.status = "succeeded";
        else if (target.status == "succeeded") target.status = "running";
    }
}

// Marks everything as written without checking, so the caller must already know that the run is
// complete.
void complete_direct_write_run(DirectWriteRun& run) {
    for (auto& target : run.features) {
        target.status = "succeeded";
        target.overview_written = true;
        for (auto& scenario : target.scenarios) {
            scenario.status = "succeeded";
            scenario.written = true;
        }
    }
    recount_direct_write_run(run);
    // The recount covers features and scenarios, so the node count is set separately.
    run.completed_nodes = run.total_nodes;
    run.status = "succeeded";
    run.error_code.reset();
    run.error.reset();
    run.current_feature_node_id.reset();
    run.current_feature_title.reset();
    run.current_scenario_title.reset();
    run.updated_at = utc_now_text();
    const std::string text = "Direct write finished: " + std::to_string(run.total_features) + " targets, " +
                             std::to_string(run.total_scenarios) + " scenarios";
    auto message = localized_message_new("server.directWrite.completed");
    message = localized_message_count_param(std::move(message), "targets", run.total_features);
    message = localized_message_count_param(std::move(message), "scenarios", run.total_scenarios);
    message = localized_message_fallback(std::move(message), text);
    run.logs.push_back(direct_write_log_entry(run.updated_at, std::move(message)));
}

std::int64_t direct_write_node_depth(const docs_store::OutlineNode& node) {
    return node.kind == "home" ? 0 : node.level;
}

// A known kind wins over the level. Any other kind is mapped by depth: at level 2 it becomes
// "feature", at level 4 it stays as it is.
std::string direct_write_node_kind(const docs_store::OutlineNode& node) {
    const auto& kind = node.kind;
    if (kind == "home" || kind == "root" || kind == "module" || kind == "feature" || kind == "scenario") return kind;
    switch (direct_write_node_depth(node)) {
        case 1: return "module";
        case 2: return "feature";
        case 3: return "scenario";
        default: return kind;
    }
}

std::string direct_write_mcp_url(const AppConfig& config) {
    const auto& bind = config.bind_addr;
    const auto& octets = bind.octets();
    std::string host;
    if (!bind.is_v6()) {
        const bool unspecified = octets[0] == 0 && octets[1] == 0 && octets[2] == 0 && octets[3] == 0;
        host = unspecified ? "127.0.0.1" : bind.ip_text();
    } else {
        bool unspecified = true;
        for (const auto byte : octets) unspecified = unspecified && byte == 0;
        host = unspecified ? "127.0.0.1" : "[" + bind.ip_text() + "]";
    }
    return "http://" + host + ":" + std::to_string(bind.port()) + "/api/v1/direct-write/mcp";
}

fs::path resolve_direct_write_project_root(const std::optional<std::string>& root_path, const fs::path& fallback) {
    if (root_path) {
        const auto trimmed = trim_white_space(*root_path);
        std::error_code ec;
        // With the error_code overload, a path that cannot be examined counts as no directory
        // instead of throwing, and the fallback is used.
        if (!trimmed.empty() && fs::is_directory(fs::path(std::string(trimmed)), ec)) return std::string(trimmed);
    }
    return fallback;
}

}  // namespace qorva::direct_write
