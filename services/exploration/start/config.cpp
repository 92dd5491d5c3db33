/*
 * Stores start configurations as JSON rows and works out which one governs an outline node. A
 * lookup runs from the product to the path from the node up to its root, then to the product's
 * live rows, and resolve_config_start_url joins the three without touching the database, so a
 * caller can pass rows it read after a save. A row takes part only if its text parses to a JSON
 * object with a non-blank startUrl; other rows are passed over without an error. The path must
 * start with the node itself, because position 0 tells the node's own configuration from an
 * inherited one.
 */
#include "services/exploration/start/config.hpp"

#include <unordered_set>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "services/docs_store/layout.hpp"
#include "db/with_connection.hpp"
#include "services/exploration/ir/text_rules.hpp"
#include "services/products/records/find_product.hpp"

namespace qorva::exploration {
namespace {

using Row = db::ExplorationConfigRow;

// A missing member, a value that is not a string and a blank string all come back as none, so
// callers have one case to test. The view points into the string inside `config`, hence the copy
// on return.
std::optional<std::string> trimmed_member(const Json& config, const char* name) {
    if (!config.is_object()) return std::nullopt;
    const auto found = config.find(name);
    if (found == config.end() || !found->is_string()) return std::nullopt;
    const std::string_view text = trimmed(found->get_ref<const std::string&>());
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

// Text that does not parse and valid JSON that is not an object give the same none, so one
// unreadable row is skipped instead of failing the whole lookup.
std::optional<Json> parsed_object(const std::string& text) {
    try {
        Json value = parse_json_strict(text);
        if (value.is_object()) return value;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

template <class T>
Json nullable(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace

Json exploration_config_view_to_json(const ExplorationConfigView& view) {
    Json out = Json::object();
    out["config"] = view.config ? *view.config : Json(nullptr);
    out["configId"] = nullable(view.config_id);
    out["source"] = nullable(view.source);
    out["scopeNodeId"] = nullable(view.scope_node_id);
    out["scopeTitle"] = nullable(view.scope_title);
    out["startUrl"] = nullable(view.start_url);
    out["requiresSetup"] = view.requires_setup;
    Json scopes = Json::array();
    for (const auto& scope : view.scopes) {
        Json item = Json::object();
        item["nodeId"] = nullable(scope.node_id);
        item["title"] = scope.title;
        item["depth"] = scope.depth;
        item["kind"] = scope.kind;
        item["configured"] = scope.configured;
        item["startUrl"] = nullable(scope.start_url);
        scopes.push_back(item);
    }
    out["scopes"] = scopes;
    return out;
}

std::optional<std::string> config_start_url(const Json& config) { return trimmed_member(config, "startUrl"); }

// The match is exact after trimming: " web " gives "web", while "Web" or "tablet" gives none.
std::optional<std::string> config_device_kind(const Json& config) {
    auto kind = trimmed_member(config, "deviceKind");
    if (kind && (*kind == "web" || *kind == "mobile")) return kind;
    return std::nullopt;
}

std::optional<std::string> config_exploration_notes(const Json& config) { return trimmed_member(config, "explorationNotes"); }

db::ProductRow find_live_product(const AppState& state, std::int64_t product_id) { return find_product(state, product_id); }

// Walks upward through parent_id, so path[0] is the requested node and the last item is the
// topmost ancestor reached. Without a node id the path stays empty, which makes the resolver start
// at the product level. The document is checked first, so its not-found error comes before the
// node's.
ConfigNodeResolution resolve_config_node(const AppState& state, std::int64_t product_id,
                                         std::optional<std::int64_t> document_id, std::optional<std::int64_t> node_id) {
    const auto docs = docs_store::load_project_docs_store(state, product_id);
    auto document = document_id ? docs_store::load_document_by_id(docs, *document_id) : docs_store::load_docs_outline(docs.root);
    if (!document) throw not_found("outline.notFound");
    ConfigNodeResolution resolution{std::move(*document), {}};
    if (!node_id) return resolution;
    std::unordered_set<std::int64_t> visited;
    std::optional<std::int64_t> current = node_id;
    // The visited set ends the walk if the parents form a loop: with 5 under 7 and 7 under 5,
    // starting at 5 gives the path 5, 7 and stops when 5 comes round again.
    while (current && visited.insert(*current).second) {
        const docs_store::OutlineNode* found = nullptr;
        for (const auto& node : resolution.document.nodes) {
            if (node.id == *current) {
                found = &node;
                break;
            }
        }
        if (!found) {
            // An unknown starting node is the caller's error. A parent id that matches no node
            // further up just ends the path and keeps the part already collected.
            if (resolution.path.empty()) throw not_found("outline.nodeNotFound");
            break;
        }
        resolution.path.push_back({found->title, found->kind, found->id, found->level});
        current = found->parent_id;
    }
    return resolution;
}

// The order by id also settles ties: pick_start_url_config keeps the first of two equally ranked
// rows, which is the one with the lower id.
std::vector<Row> list_exploration_configs(const AppState& state, std::int64_t product_id) {
    return with_connection(state, [&](db::Connection& connection) {
        return db::select_rows<Row>(connection, "WHERE deleted = 0 AND product_id = ? ORDER BY id", {product_id});
    });
}

// Inserts or updates, with product, node and name as the identity among rows not marked deleted.
// The configuration is stored as given, so checks have to happen before the call.
void save_exploration_config(const AppState& state, std::int64_t product_id, std::optional<std::int64_t> node_id,
                             std::optional<std::int64_t> document_id, const std::string& name, const Json& config) {
    const std::string text = to_sorted_json_text(config);
    const std::string now = utc_now_text();
    with_connection(state, [&](db::Connection& connection) {
        // The product level needs its own query, since in SQL a comparison "= NULL" matches no
        // row.
        const auto rows =
            node_id ? db::select_rows<Row>(connection, "WHERE deleted = 0 AND product_id = ? AND name = ? AND outline_node_id = ? LIMIT 1",
                                           {product_id, name, *node_id})
                    : db::select_rows<Row>(connection, "WHERE deleted = 0 AND product_id = ? AND name = ? AND outline_node_id IS NULL LIMIT 1",
                                           {product_id, name});
        if (rows.empty()) {
            db::RowChange<Row> fresh;
            fresh.set(&Row::product_id, product_id)
                .set(&Row::outline_node_id, node_id)
                .set(&Row::outline_document_id, document_id)
                .set(&Row::name, name)
                .set(&Row::config_json, text)
                .set(&Row::created_at, now)
                .set(&Row::updated_at, now);
            db::insert_row(connection, fresh);
            return;
        }
        // The update leaves created_at unset and replaces the document id just when one is given,
        // so a save without a document keeps the stored link.
        auto change = db::RowChange<Row>::from_row(rows.front());
        change.set(&Row::config_json, text).set(&Row::updated_at, now);
        if (document_id) change.set(&Row::outline_document_id, document_id);
        db::update_row(connection, change);
    });
}

// A usable row named "default" beats other names whatever its age; between rows of the same rank
// the later updated_at wins. With "login" at time 3, "default" at time 1 and "default" at time 2,
// the best moves from the first to the second to the third.
std::optional<Row> pick_start_url_config(const std::vector<Row>& rows, std::optional<std::int64_t> node_id) {
    std::optional<Row> best;
    for (const auto& row : rows) {
        // Two empty optionals compare equal, so passing none selects the rows without a node and
        // no others.
        if (row.outline_node_id != node_id) continue;
        const auto config = parsed_object(row.config_json);
        if (!config || !config_start_url(*config)) continue;
        if (!best) {
            best = row;
            continue;
        }
        const bool best_default = best->name == "default";
        const bool row_default = row.name == "default";
        if (row_default && !best_default) {
            // updated_at is compared as text, so "later" holds while the stored times share one
            // format that sorts by time.
            best = row;
        } else if (row_default == best_default && row.updated_at > best->updated_at) {
            best = row;
        }
    }
    return best;
}

ExplorationConfigView resolve_config_start_url(const db::ProductRow& product, const std::vector<NodePathItem>& path,
                                               const std::vector<Row>& rows) {
    ExplorationConfigView view;
    std::optional<Row> chosen;
    std::optional<std::size_t> chosen_index;
    // The nearest level with a usable row wins, yet the loop runs to the end because `scopes` has
    // to report the state of every level on the path.
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto& item = path[i];
        const auto row = pick_start_url_config(rows, item.id);
        std::optional<std::string> url;
        // pick_start_url_config returned this row after parsing it the same way, so the optional
        // holds a value here.
        if (row) url = config_start_url(*parsed_object(row->config_json));
        view.scopes.push_back({item.id, item.title, item.depth, item.kind, row.has_value(), url});
        if (row && !chosen) {
            chosen = row;
            chosen_index = i;
        }
    }
    const auto product_row = pick_start_url_config(rows, std::nullopt);
    std::optional<std::string> product_url;
    if (product_row) product_url = config_start_url(*parsed_object(product_row->config_json));
    // The product closes the list as a level of its own, without a node id and with depth 0.
    view.scopes.push_back({std::nullopt, product.name, 0, "project", product_row.has_value(), product_url});
    if (chosen) {
        const auto config = *parsed_object(chosen->config_json);
        view.config = config;
        view.config_id = chosen->id;
        // With the path Login, Account, Root and a row on Account alone, chosen_index is 1 and the
        // source is "ancestor".
        view.source = *chosen_index == 0 ? "node" : "ancestor";
        view.scope_node_id = path[*chosen_index].id;
        view.scope_title = path[*chosen_index].title;
        view.start_url = config_start_url(config);
        return view;
    }
    if (product_row) {
        const auto config = *parsed_object(product_row->config_json);
        view.config = config;
        view.config_id = product_row->id;
        view.source = "project";
        view.scope_title = product.name;
        view.start_url = product_url;
        return view;
    }
    // With no saved row at any level, a configuration is made up from the product's own address,
    // access_url before homepage_url. It has no config_id because no row stands behind it.
    std::optional<std::string> address;
    if (const std::string_view access = trimmed(product.access_url); !access.empty()) {
        address = std::string(access);
    } else if (product.homepage_url && !is_blank(*product.homepage_url)) {
        address = std::string(trimmed(*product.homepage_url));
    }
    if (address) {
        Json config = Json::object();
        config["startUrl"] = *address;
        config["deviceKind"] = "web";
        view.config = config;
        view.source = "projectLegacy";
        view.scope_title = product.name;
        view.start_url = address;
        return view;
    }
    // Reached when neither a row nor an address exists; `config` stays empty while `scopes` is
    // already filled.
    view.requires_setup = true;
    return view;
}

ExplorationConfigView load_exploration_config(const AppState& state, std::int64_t product_id,
                                              std::optional<std::int64_t> document_id, std::optional<std::int64_t> node_id) {
    const auto product = find_live_product(state, product_id);
    const auto resolution = resolve_config_node(state, product_id, document_id, node_id);
    return resolve_config_start_url(product, resolution.path, list_exploration_configs(state, product_id));
}

}  // namespace qorva::exploration
