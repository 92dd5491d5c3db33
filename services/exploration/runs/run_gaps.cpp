/*
 * Groups a run's gaps by outline node and stores them in the node gap files. Gaps come from three
 * sources in turn: the scenarios, the stage's remaining gaps and, unless the run succeeded, the
 * script's uncovered areas. A collector drops blank and repeated descriptions on the way, so the
 * earlier source wins. The outcome then decides whether a node's stored gaps are replaced or
 * merged with the new ones.
 */
#include "services/exploration/runs/run_gaps.hpp"

#include <array>
#include <map>
#include <set>
#include <unordered_set>

#include "services/exploration/ir/text_rules.hpp"
#include "services/docs_store/node_gaps.hpp"

namespace qorva::exploration {
namespace {

// Matched as substrings of lowercased text, so Latin entries must be in lower case here or they
// never match. "Missing Data for login" matches through "missing data".
constexpr std::array<std::string_view, 23> kLimitationWords{
    "限制", "环境不可用", "环境限制", "外部依赖", "缺少数据", "无可用数据", "数据不足", "缺少示例", "示例项目", "未提供",
    "没有可用", "无法访问", "blocked external", "blocked-external", "blocked_external", "environment",
    "external dependency", "missing data", "no data", "data unavailable", "not available", "fixture", "seed data"};

// Gives nothing for zero, negative, malformed or overflowing text: "+7" gives 7, "7a" and "-7"
// give nothing.
std::optional<std::int64_t> positive_decimal(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return std::nullopt;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        const int digit = text[i] - '0';
        // Tested before multiplying, since signed overflow is undefined: at value
        // 922337203685477580 a digit 7 still fits and gives INT64_MAX, a digit 8 does not.
        if (value > (INT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (negative || value <= 0) return std::nullopt;
    return value;
}

// seen_ spans all nodes, so a description is kept only for the node that first brought it, and the
// order of the add calls matters.
class GapCollector {
public:
    void add(std::int64_t node, docs_store::GapEntry entry) {
        if (is_blank(entry.description) || !seen_.insert(entry.description).second) return;
        by_node_[node].push_back(std::move(entry));
    }
    std::map<std::int64_t, std::vector<docs_store::GapEntry>>& by_node() { return by_node_; }

private:
    std::unordered_set<std::string> seen_;
    std::map<std::int64_t, std::vector<docs_store::GapEntry>> by_node_;
};

}  // namespace

bool is_environment_limitation(std::string_view text) {
    const std::string lowered = ascii_lowered(text);
    for (auto word : kLimitationWords) {
        if (lowered.find(word) != std::string::npos) return true;
    }
    return false;
}

// The statuses named here settle the answer whatever the texts say; any other status is judged by
// the wording of the summary and the gaps.
bool scenario_is_limited(const ScenarioRecord& scenario) {
    const auto& s = scenario.status;
    if (s == "blocked") return true;
    if (s == "error" || s == "paused" || s == "skipped" || s == "succeeded" || s == "needs_user") return false;
    if (is_environment_limitation(scenario.summary)) return true;
    for (const auto& gap : scenario.gaps) {
        if (is_environment_limitation(gap.description) || is_environment_limitation(gap.reason)) return true;
    }
    return false;
}

void record_run_node_gaps(const std::filesystem::path& data_root, std::int64_t product_id, std::int64_t start_node_id,
                          std::int64_t session_id, const ExplorationIr& script, const StageOutput& run_state,
                          StageStatus outcome) {
    std::unordered_set<std::string> script_ids;
    for (const auto& scenario : script.scenarios) script_ids.insert(scenario.scenario_id);
    // A scenario belongs to the node its id names, but only when the script has that id; otherwise
    // its gaps fall to the start node.
    auto node_of = [&](const std::string& key) -> std::optional<std::int64_t> {
        if (!script_ids.count(key)) return std::nullopt;
        return positive_decimal(key);
    };
    GapCollector gaps;
    for (const auto& [key, scenario] : run_state.scenarios) {
        const std::int64_t node = node_of(key).value_or(start_node_id);
        const bool limited = scenario_is_limited(scenario);
        for (const auto& gap : scenario.gaps) gaps.add(node, {gap.description, gap.reason, "scenario", limited});
    }
    const bool succeeded = outcome == StageStatus::Succeeded;
    for (const auto& gap : run_state.remaining_gaps) {
        gaps.add(start_node_id, {gap.description, gap.reason, "stage", !succeeded});
    }
    if (!succeeded) {
        for (const auto& area : script.uncovered_areas) gaps.add(start_node_id, {area, "探索剧本标记为未覆盖", "ir", false});
    }
    auto& by_node = gaps.by_node();
    if (succeeded || outcome == StageStatus::Partial) {
        // The start node counts as covered even when no script id names it.
        std::set<std::int64_t> covered{start_node_id};
        for (const auto& id : script_ids) {
            if (const auto node = node_of(id)) covered.insert(*node);
        }
        for (const auto node : covered) {
            std::vector<docs_store::GapEntry> entries;
            if (auto found = by_node.find(node); found != by_node.end()) {
                entries = std::move(found->second);
                by_node.erase(found);
            }
            // Called with an empty list too, so that a covered node without gaps this time does
            // not keep its old ones.
            docs_store::replace_node_gaps(data_root, product_id, node, session_id, entries);
        }
    }
    // After a succeeded or partial run nothing is left here, as every collected node was covered
    // above. For other outcomes all collected nodes are merged.
    for (const auto& [node, entries] : by_node) docs_store::merge_node_gaps(data_root, product_id, node, session_id, entries);
}

}  // namespace qorva::exploration
