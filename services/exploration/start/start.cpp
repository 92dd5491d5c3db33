#include "services/exploration/start/start.hpp"

#include "core/error.hpp"
#include "services/docs_store/layout.hpp"
#include "services/exploration/start/config.hpp"
#include "services/exploration/start/exclusion.hpp"
#include "services/exploration/ir/text_rules.hpp"
#include "services/exploration/ir/url.hpp"

namespace qorva::exploration {
namespace {

std::optional<std::string> trimmed_non_empty(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string_view t = trimmed(*text);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

MobileDeviceInput read_mobile(const RecordReader& reader) {
    MobileDeviceInput mobile;
    mobile.platform = reader.required<std::string>("platform");
    mobile.device_id = reader.required<std::string>("deviceId");
    mobile.app_id = reader.required<std::string>("appId");
    mobile.app_path = reader.optional<std::string>("appPath");
    mobile.open_url = reader.optional<std::string>("openUrl");
    return mobile;
}

}  // namespace

std::optional<std::string> non_blank_text(const std::optional<std::string>& text) {
    if (!text || is_blank(*text)) return std::nullopt;
    return text;
}

StartExplorationInput read_start_exploration_input(const RecordReader& reader) {
    // Members of other names are ignored; the two that have defaults refuse null.
    for (const char* name : {"excludedNodeIds", "overwriteExisting"}) {
        if (const Json* member = reader.find(name); member != nullptr && member->is_null()) {
            reader.fail(name, "invalid type: null, expected a value");
        }
    }
    StartExplorationInput input;
    input.product_id = reader.required<std::int64_t>("productId");
    input.node_id = reader.required<std::int64_t>("nodeId");
    input.plan_id = reader.optional<std::string>("planId");
    input.document_id = reader.optional<std::int64_t>("documentId");
    input.start_url = reader.optional<std::string>("startUrl");
    input.generation_mode = reader.optional<std::string>("generationMode");
    input.device_kind = reader.optional<std::string>("deviceKind");
    if (reader.has_value("mobile")) input.mobile = read_mobile(reader.nested("mobile", "MobileDeviceInput"));
    input.exploration_notes = reader.optional<std::string>("explorationNotes");
    if (reader.has_value("excludedNodeIds")) {
        input.excluded_node_ids = json_array_as<std::int64_t>(*reader.find("excludedNodeIds"), reader.member_path("excludedNodeIds"));
    }
    input.overwrite_existing = reader.value_or<bool>("overwriteExisting", false);
    return input;
}

ExplorationStartPlan resolve_exploration_start(const AppState& state, const StartExplorationInput& input) {
    const auto docs = docs_store::load_project_docs_store(state, input.product_id);
    const auto product = find_live_product(state, input.product_id);
    auto document = input.document_id ? docs_store::load_document_by_id(docs, *input.document_id)
                                      : docs_store::load_docs_outline(docs.root);
    if (!document) throw not_found("outline.notFound");
    const auto& nodes = document->nodes;
    const docs_store::OutlineNode* node = find_unremoved_node(nodes, input.node_id);
    if (!node) throw not_found("outline.nodeNotFound");
    if (node->level != 2 && node->level != 3 && node->kind != "home") throw bad_request("exploration.nodeLevelUnsupported");
    const ExplorationConfigView view = load_exploration_config(state, input.product_id, document->id, node->id);
    const Json config = view.config.value_or(Json(nullptr));

    std::string mode_text;
    if (input.generation_mode) {
        mode_text = *input.generation_mode;
    } else if (config.is_object() && config.contains("generationMode") && config["generationMode"].is_string()) {
        mode_text = config["generationMode"].get<std::string>();
    } else {
        mode_text = "manual";
    }
    std::string mode;
    if (mode_text == "auto") mode = "auto";
    else if (mode_text == "manual" || mode_text == "recording") mode = "manual";
    else throw bad_request("exploration.invalidGenerationMode");

    std::string device = input.device_kind ? *input.device_kind : config_device_kind(config).value_or("web");
    if (device == "mobile") mode = "auto";
    else if (device != "web") throw bad_request("exploration.invalidDeviceKind");

    std::optional<std::string> start_url = trimmed_non_empty(input.start_url);
    if (!start_url && input.mobile) start_url = trimmed_non_empty(input.mobile->open_url);
    if (!start_url) start_url = view.start_url;
    if (!start_url) start_url = config_start_url(config);
    if (!start_url && input.mobile) start_url = "app://" + input.mobile->app_id;
    if (!start_url) throw bad_request("exploration.startUrlRequired");
    if (device == "web") {
        const auto url = parse_absolute_url(*start_url);
        if (!url || (url->scheme != "http" && url->scheme != "https")) throw bad_request("exploration.invalidStartUrl");
    } else if (!input.mobile) {
        throw bad_request("exploration.mobileRequired");
    }

    ExplorationStartPlan plan;
    plan.node_markdown = collect_authored_chapter_text(docs, nodes, *node);
    plan.exploration_notes = trimmed_non_empty(input.exploration_notes);
    if (!plan.exploration_notes) plan.exploration_notes = config_exploration_notes(config);
    const ExcludedIds excluded = collect_excluded_node_ids(nodes, input.excluded_node_ids, plan.exploration_notes);
    if (excluded.count(node->id)) throw bad_request("exploration.nodeExcluded");
    plan.node_kind = normalize_node_level(node->kind, node->level);
    plan.scenarios = collect_scope_nodes(nodes, *node, excluded);
    if (plan.scenarios.empty()) throw bad_request("exploration.noScenarios");
    plan.forbidden_targets = list_excluded_descendants(nodes, *node, excluded);
    plan.directory_tree = render_outline_tree_text(nodes, true, node->id, excluded);
    plan.node_path = join_node_path_titles(nodes, node->id);
    plan.product_id = input.product_id;
    plan.product_name = product.name;
    plan.document_language = product.document_language;
    plan.project_root = non_blank_text(product.root_path).value_or(docs.root.string());
    plan.node_title = node->title;
    plan.node_summary = node->summary;
    plan.document_id = document->id;
    plan.node_id = node->id;
    plan.start_url = *start_url;
    plan.generation_mode = mode;
    plan.device_kind = device;
    plan.mobile_device = input.mobile;
    plan.overwrite_existing = input.overwrite_existing;
    return plan;
}

}  // namespace qorva::exploration
