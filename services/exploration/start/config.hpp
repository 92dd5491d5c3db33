// Saved start configurations per product and outline node, and the choice
// of the one that applies to a node: its own, the nearest ancestor's, the
// product's, else the product's own address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/exploration_config.hpp"
#include "db/product.hpp"
#include "core/json.hpp"
#include "services/docs_store/outline.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

// One level on the way from a node to its root. `depth` is copied from the outline node's level,
// so it is not the position in the path.
struct NodePathItem {
    std::string title;
    std::string kind;
    std::int64_t id = 0;
    std::int64_t depth = 0;
};

// The document is held by value, so it outlives the store it was loaded from. The path is empty
// when no node was asked for.
struct ConfigNodeResolution {
    docs_store::OutlineDocument document;
    std::vector<NodePathItem> path;  // the node first, then its ancestors
};

// An empty node_id marks the product's entry. `configured` means that a row with a readable start
// URL exists, so a row whose startUrl is blank leaves it false.
struct ExplorationConfigScope {
    std::optional<std::int64_t> node_id;
    std::string title;
    std::int64_t depth = 0;
    std::string kind;
    bool configured = false;
    std::optional<std::string> start_url;
};

// requires_setup is true exactly when `config` is empty. config_id can be empty beside a filled
// `config`: that is the case built from the product's address.
struct ExplorationConfigView {
    std::optional<Json> config;
    std::optional<std::int64_t> config_id;
    // One of "node", "ancestor", "project" or "projectLegacy"; scope_node_id is filled for the
    // first two.
    std::optional<std::string> source;
    std::optional<std::int64_t> scope_node_id;
    std::optional<std::string> scope_title;
    std::optional<std::string> start_url;
    bool requires_setup = false;
    std::vector<ExplorationConfigScope> scopes;
};

// Members in order, absent values as null.
Json exploration_config_view_to_json(const ExplorationConfigView& view);

db::ProductRow find_live_product(const AppState& state, std::int64_t product_id);
ConfigNodeResolution resolve_config_node(const AppState& state, std::int64_t product_id,
                                         std::optional<std::int64_t> document_id, std::optional<std::int64_t> node_id);
std::vector<db::ExplorationConfigRow> list_exploration_configs(const AppState& state, std::int64_t product_id);
// Stores without checking; put_exploration_config validates first.
void save_exploration_config(const AppState& state, std::int64_t product_id, std::optional<std::int64_t> node_id,
                             std::optional<std::int64_t> document_id, const std::string& name, const Json& config);
ExplorationConfigView load_exploration_config(const AppState& state, std::int64_t product_id,
                                              std::optional<std::int64_t> document_id, std::optional<std::int64_t> node_id);
// `path` must have the node first and its ancestors after it in rising order, since the first
// match wins.
ExplorationConfigView resolve_config_start_url(const db::ProductRow& product, const std::vector<NodePathItem>& path,
                                               const std::vector<db::ExplorationConfigRow>& rows);
// `node_id` none means the product level.
std::optional<db::ExplorationConfigRow> pick_start_url_config(const std::vector<db::ExplorationConfigRow>& rows,
                                                              std::optional<std::int64_t> node_id);
std::optional<std::string> config_start_url(const Json& config);
std::optional<std::string> config_device_kind(const Json& config);
std::optional<std::string> config_exploration_notes(const Json& config);

}  // namespace qorva::exploration
