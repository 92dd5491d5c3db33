/*
 * Has a Codex run sort a user's batch notes into lasting rules and outline targets to ignore, and
 * makes the answer usable. analyze_batch_notes_with_codex chooses folder and model, renders the
 * prompt, runs it and hands the JSON to parse_batch_notes_analysis for cleaning. The other two
 * steps are separate calls on that result: resolve_ignored_targets turns the targets into node
 * ids, and render_batch_rules_block adds the rules to a start request. Failures are thrown as API
 * errors, and no state is kept between calls.
 */
#include "services/exploration/batch/notes_analysis.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_map>

#include "config/config.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"
#include "services/docs_store/layout.hpp"
#include "services/exploration/agent_codex/structured_codex.hpp"
#include "services/llm/billing.hpp"
#include "services/models/model_configs.hpp"
#include "services/products/records/find_product.hpp"
#include "services/agent/codex_launch.hpp"
#include "core/text.hpp"

namespace qorva::exploration {
namespace {

using namespace std::chrono_literals;

constexpr auto kAnalysisTimeLimit = 180s;
// This limit and the next repeat the maxLength values of the answer schema. The cut applies them
// again to whatever the run really returned.
constexpr std::size_t kRuleLimit = 500;
constexpr std::size_t kTargetTitleLimit = 200;
constexpr std::string_view kRulesHeading = "## 探索过程中用户持续有效的规则（最高优先级）\n";

// Trims before cutting, so leading white space does not use up the limit.
std::string trimmed_prefix(std::string_view text, std::size_t limit) {
    return std::string(text::scalar_prefix(trim_white_space(text), limit));
}

// A root path of nothing but white space counts as not set, and the run then works in the root of
// the product's docs store.
std::filesystem::path analysis_folder(const AppState& state, std::int64_t product_id) {
    const auto product = find_product(state, product_id);
    if (product.root_path) {
        const auto root = trim_white_space(*product.root_path);
        if (!root.empty()) return std::filesystem::path(std::string(root));
    }
    return docs_store::load_project_docs_store(state, product_id).root;
}

}  // namespace

InterventionAnalysisShell analyze_batch_notes_with_codex(const AppState& state, std::int64_t product_id,
                                                         std::int64_t current_node_id,
                                                         const std::string& current_node_title,
                                                         const std::vector<BatchPromptItem>& items,
                                                         const std::string& tree_text, const std::string& notes) {
    const auto folder = analysis_folder(state, product_id);
    auto model = load_default_model(state, "multimodal");
    // The model is moved into the launch, so later code, such as the billing error below, has to
    // read it from `launch.model`.
    const auto launch = agent::prepare_codex_launch(*state.config, folder, std::move(model));
    const auto prompt = render_batch_notes_analysis_prompt({current_node_title, tree_text, items, notes, current_node_id});

    StructuredCodexRequest request;
    request.timeout = kAnalysisTimeLimit;
    request.reasoning_effort = launch.reasoning_mode == AgentReasoningMode::Low ? "low" : "medium";
    auto outcome = run_codex_for_json(launch, request, batch_notes_analysis_schema(), prompt);
    if (auto* failure = std::get_if<CodexRunFailure>(&outcome)) {
        // A billing problem is recognised either by the flag or by the wording of the failure
        // text, and gets its own error. Other failures pass their text on as the detail.
        if (failure->billing || is_billing_error(failure->text)) throw model_billing_required_error(launch.model);
        throw bad_gateway_with_detail("exploration.codexFailed", failure->text);
    }
    return parse_batch_notes_analysis(std::get<CodexJsonOutput>(outcome).value);
}

InterventionAnalysisShell parse_batch_notes_analysis(const Json& value) {
    InterventionAnalysisShell raw;
    try {
        raw = read_intervention_analysis(value);
    } catch (const JsonShapeError& error) {
        throw bad_gateway_with_detail("exploration.codexInvalidOutput", error.what());
    }
    InterventionAnalysisShell out;
    for (const auto& rule : raw.rules) {
        // Duplicates are compared after trimming and cutting, so "a " and "a" become one rule, as
        // do two long rules with the same first 500 characters. The first occurrence keeps its
        // place.
        auto kept = trimmed_prefix(rule, kRuleLimit);
        if (kept.empty() || std::find(out.rules.begin(), out.rules.end(), kept) != out.rules.end()) continue;
        out.rules.push_back(std::move(kept));
    }
    for (auto target : raw.ignored_targets) {
        target.title = trimmed_prefix(target.title, kTargetTitleLimit);
        if (target.title.empty()) continue;
        // A target repeats another only if id, title and scope all agree. The same node named once
        // as a single node and once as a subtree stays in twice.
        const bool repeated = std::any_of(out.ignored_targets.begin(), out.ignored_targets.end(), [&](const auto& kept) {
            return kept.node_id == target.node_id && kept.title == target.title && kept.scope == target.scope;
        });
        if (!repeated) out.ignored_targets.push_back(std::move(target));
    }
    return out;
}

std::string normalize_target_title(std::string_view title) {
    std::string text = unicode_lower(text::fold_white_space(title));
    for (std::string_view ending : {"功能", "模块", "页面"}) {
        // The strict size check keeps a title that consists of nothing but an ending: "页面" stays
        // "页面". Only one ending goes, so "订单功能模块" becomes "订单功能". Sizes are in bytes, but an
        // ending is cut off whole, so no character is split.
        if (text.size() > ending.size() && text.ends_with(ending)) {
            text.resize(text.size() - ending.size());
            break;
        }
    }
    return text;
}

std::set<std::int64_t> resolve_ignored_targets(const OutlineNodes& nodes, const std::vector<IgnoredTarget>& targets) {
    std::unordered_map<std::int64_t, std::vector<std::int64_t>> children;
    for (const auto& node : nodes) {
        if (node.parent_id) children[*node.parent_id].push_back(node.id);
    }
    std::set<std::int64_t> out;
    for (const auto& target : targets) {
        // A blank title is refused even when the target carries a node id.
        if (trim_white_space(target.title).empty()) throw bad_request("exploration.ignoredTargetInvalid");
        const docs_store::OutlineNode* chosen = nullptr;
        // With an id, the id alone selects the node and the title is not compared. A removed node
        // counts as not found.
        if (target.node_id) {
            const auto found = std::find_if(nodes.begin(), nodes.end(), [&](const auto& node) {
                return node.id == *target.node_id && node.change_kind != "removed";
            });
            if (found == nodes.end()) throw bad_request("exploration.ignoredTargetNotFound");
            chosen = &*found;
        } else {
            // Both sides are normalized, so "订单管理" finds a node titled "订单管理功能". A second match
            // throws instead of picking one, because the wrong choice would leave out a feature
            // the user wanted.
            const auto wanted = normalize_target_title(target.title);
            for (const auto& node : nodes) {
                if (node.change_kind == "removed" || normalize_target_title(node.title) != wanted) continue;
                if (chosen != nullptr) throw bad_request("exploration.ignoredTargetAmbiguous");
                chosen = &node;
            }
            if (chosen == nullptr) throw bad_request("exploration.ignoredTargetNotFound");
        }
        if (target.scope == IgnoreScope::Node) {
            out.insert(chosen->id);
            continue;
        }
        std::vector<std::int64_t> stack{chosen->id};
        // `visited` is kept apart from `out` on purpose. If an earlier target put only node 5 into
        // `out`, a later subtree target on 5 must still reach its children. It also ends the walk
        // when parent links loop.
        std::set<std::int64_t> visited;
        while (!stack.empty()) {
            const auto id = stack.back();
            stack.pop_back();
            if (!visited.insert(id).second) continue;
            out.insert(id);
            if (const auto below = children.find(id); below != children.end()) {
                stack.insert(stack.end(), below->second.begin(), below->second.end());
            }
        }
    }
    return out;
}

StartExplorationInput render_batch_rules_block(const StartExplorationInput& start, const std::vector<std::string>& rules) {
    StartExplorationInput out = start;
    const std::string notes = start.exploration_notes.value_or("");
    std::vector<const std::string*> fresh;
    for (const auto& rule : rules) {
        // A rule counts as known when its text occurs anywhere in the notes, even inside a longer
        // sentence. Rendering the same rules again onto the result therefore adds nothing.
        if (notes.find(rule) == std::string::npos) fresh.push_back(&rule);
    }
    if (fresh.empty()) return out;
    std::string text = notes;
    // The blank line only separates the block from real notes; blank notes get none.
    if (!trim_white_space(text).empty()) text += "\n\n";
    text += kRulesHeading;
    for (const auto* rule : fresh) text += "- " + *rule + "\n";
    out.exploration_notes = std::move(text);
    return out;
}

}  // namespace qorva::exploration
