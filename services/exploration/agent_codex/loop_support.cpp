#include "services/exploration/agent_codex/loop_support.hpp"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <limits>
#include <unordered_set>

#include "core/channel_log.hpp"
#include "core/text.hpp"
#include "db/exploration_session.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/logging.hpp"
#include "services/docs_store/layout.hpp"
#include "db/with_connection.hpp"
#include "services/exploration/start/experience.hpp"
#include "services/exploration/ir/experience_fit.hpp"

namespace qorva::exploration {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNothing = "（无）";
constexpr std::string_view kCacheFailed = "（读取共享缓存失败，按无缓存继续）";
constexpr std::string_view kCacheHeader = "本探索计划此前功能写入、可在后续功能中复用的缓存：\n";
constexpr std::string_view kCacheOmitted = "- （其余缓存已省略，需要时用 qorva_cache 按 key 读取）\n";
constexpr std::size_t kCacheEntriesShown = 30;
constexpr std::size_t kCacheBytes = 16000;
constexpr std::string_view kLogTarget = "exploration";

}  // namespace

void append_exploration_notes(std::optional<std::string>& notes, std::string_view text) {
    const auto trimmed = trim_white_space(text);
    if (trimmed.empty()) return;
    if (!notes) notes.emplace();
    if (notes->find(trimmed) != std::string::npos) return;
    if (!trim_white_space(*notes).empty()) *notes += "\n\n";
    *notes += trimmed;
}

StageProgress agent_loop_progress(StageStatus status, std::string message, std::optional<std::string> detail,
                                  std::chrono::steady_clock::time_point started) {
    StageProgress progress;
    progress.stage = ExplorationStage::AgentLoop;
    progress.status = status;
    progress.message = std::move(message);
    progress.detail = std::move(detail);
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    progress.elapsed_seconds = std::max<std::int64_t>(0, elapsed.count());
    return progress;
}

std::vector<std::int64_t> experience_candidates(const std::vector<docs_store::OutlineNode>& nodes,
                                                std::int64_t node_id) {
    const auto node_of = [&nodes](std::int64_t id) -> const docs_store::OutlineNode* {
        for (const auto& node : nodes) {
            if (node.id == id) return &node;
        }
        return nullptr;
    };
    if (node_of(node_id) == nullptr) return {node_id};
    std::vector<std::int64_t> result{node_id};
    std::unordered_set<std::int64_t> seen{node_id};
    std::deque<std::int64_t> queue{node_id};
    while (!queue.empty()) {
        const auto parent = queue.front();
        queue.pop_front();
        std::vector<const docs_store::OutlineNode*> children;
        for (const auto& node : nodes) {
            if (node.parent_id == parent) children.push_back(&node);
        }
        std::stable_sort(children.begin(), children.end(),
                         [](const auto* a, const auto* b) { return a->order < b->order; });
        for (const auto* child : children) {
            if (!seen.insert(child->id).second) continue;
            result.push_back(child->id);
            queue.push_back(child->id);
        }
    }
    for (auto parent = node_of(node_id)->parent_id; parent;) {
        const auto* node = node_of(*parent);
        if (node == nullptr) break;
        if (seen.insert(node->id).second) result.push_back(node->id);
        parent = node->parent_id;
    }
    return result;
}

std::optional<std::string> latest_node_experience(const fs::path& data_root, std::int64_t product_id,
                                                  std::int64_t node_id) {
    const auto files = list_experience_files(exploration_experience_dir(data_root, product_id, node_id));
    if (files.empty()) return std::nullopt;
    std::ifstream in(files.back(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) throw internal_error_from("experience file unreadable: " + files.back().string());
    return text;
}

std::string previous_experience_section(const AppState& state, std::int64_t product_id, std::int64_t document_id,
                                        std::int64_t node_id) {
    try {
        const auto paths = docs_store::load_project_docs_store(state, product_id);
        const auto document = docs_store::load_document_by_id(paths, document_id);
        if (!document) return {};
        for (const auto candidate : experience_candidates(document->nodes, node_id)) {
            const auto text = latest_node_experience(state.data_root, product_id, candidate);
            if (!text || trim_white_space(*text).empty()) continue;
            return fit_experience_yaml(*text);
        }
    } catch (const std::exception&) {
        return {};
    }
    return {};
}

std::string render_shared_cache_section(const std::vector<PlanCacheEntry>& entries) {
    if (entries.empty()) return std::string(kNothing);
    std::string text(kCacheHeader);
    std::size_t shown = 0;
    for (const auto& entry : entries) {
        if (shown == kCacheEntriesShown) break;
        std::string value;
        try {
            value = entry.value.dump();
        } catch (const std::exception&) {
            value = "null";
        }
        const std::string line = "- " + entry.key + ": " + value + "\n";
        if (text.size() + line.size() > kCacheBytes) {
            text += kCacheOmitted;
            break;
        }
        text += line;
        ++shown;
    }
    return text;
}

namespace {

// The session's plan cache; nullopt (logged) when the session or the cache
// cannot be read.
std::optional<std::vector<PlanCacheEntry>> load_plan_cache(const AppState& state, std::int64_t session_id) {
    std::optional<db::ExplorationSessionRow> session;
    try {
        session = with_connection(state, [&](db::Connection& connection) -> std::optional<db::ExplorationSessionRow> {
            auto rows = db::select_rows<db::ExplorationSessionRow>(connection, "WHERE id = ?", {session_id});
            if (rows.empty()) return std::nullopt;
            return std::move(rows.front());
        });
    } catch (const std::exception& error) {
        logger(kLogTarget)->warn("failed to load exploration session for cache prompt code=exploration.cachePromptLoadFailed error={}",
                                 error.what());
        return std::nullopt;
    }
    if (!session) return std::nullopt;
    try {
        const auto scope = exploration_plan_scope(*session);
        return with_connection(state, [&](db::Connection& connection) {
            return list_plan_cache_entries(connection, *state.secret_key, scope);
        });
    } catch (const std::exception& error) {
        logger(kLogTarget)->warn("failed to load exploration cache for prompt code=exploration.cachePromptLoadFailed error={}",
                                 error.what());
        return std::nullopt;
    }
}

}  // namespace

std::string shared_cache_section(const AppState& state, std::int64_t session_id) {
    const auto entries = load_plan_cache(state, session_id);
    if (!entries) return std::string(kCacheFailed);
    return render_shared_cache_section(*entries);
}

std::map<std::string, AgentLoopScenarioTarget> index_scenario_targets(
    const std::vector<AgentLoopScenarioTarget>& targets) {
    std::map<std::string, AgentLoopScenarioTarget> index;
    for (const auto& target : targets) index.insert_or_assign(std::to_string(target.id), target);
    return index;
}

ExplorationIr build_agent_loop_experience(const AgentLoopTargetInput& start,
                                          const std::vector<AgentLoopScenarioResult>& results) {
    ExplorationIr record;
    record.version = 2;
    record.kind = "experienceRecord";
    record.owner = {"node", std::to_string(start.node_id)};
    record.name = start.node_title;
    if (!start.node_summary.empty()) record.description = start.node_summary;
    record.base_url = start.start_url;
    if (!start.exploration_notes.empty()) record.context_notes.push_back(start.exploration_notes);
    for (const auto& result : results) {
        if (result.status != "succeeded" && result.status != "partial") continue;
        IrScenario scenario;
        scenario.scenario_id = result.scenario_id;
        scenario.title = result.title;
        scenario.document_kind = IrDocumentKind::User;
        IrStep step;
        step.action = IrAction::Assert;
        step.description = result.summary;
        step.expected = result.summary;
        step.verification = IrVerification::Passed;
        scenario.steps.push_back(std::move(step));
        record.scenarios.push_back(std::move(scenario));
    }
    return record;
}

}  // namespace qorva::exploration
