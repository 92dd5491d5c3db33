/*
 * Checks and normalises a start configuration, saves it for a node, and copies it to the ancestors
 * and the product where they lack a usable one of the same name. In a save, the lookups and both
 * validations come before the first write, so a rejected request changes nothing. The rows are
 * read twice: once before the write to decide what to fill, and once after it to answer with the
 * configuration that now applies. Listing is lenient where saving is strict, and shows rows whose
 * stored text cannot be parsed.
 */
#include "services/exploration/start/config_save.hpp"

#include "core/error.hpp"
#include "core/view_json.hpp"
#include "services/exploration/ir/url.hpp"
#include "core/text.hpp"

namespace qorva::exploration {
namespace {

// These limits count Unicode scalars, not bytes: a name of 80 Chinese characters fits, though it
// takes 240 bytes in UTF-8.
constexpr std::size_t kStartUrlLimit = 2048;
constexpr std::size_t kNotesLimit = 4000;
constexpr std::size_t kNameLimit = 80;

ApiError field_error(std::string_view code, std::string_view field) { return bad_request(code).with_field(field); }

std::optional<std::string> non_blank_member(const Json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    const std::string trimmed(trim_white_space(found->get<std::string>()));
    return trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
}

// A custom scheme is an app link only with a host: "myapp://home", not "myapp:home".
bool has_host(std::string_view url, std::string_view scheme) {
    // Skips the scheme and its colon; the min keeps substr from throwing when the text is shorter
    // than that.
    const auto rest = url.substr(std::min(url.size(), scheme.size() + 1));
    if (!rest.starts_with("//")) return false;
    // The search starts behind the two slashes but yields a position in `rest`, hence the minus 2:
    // in "//home/a" it finds 6, which gives the 4 characters "home".
    const auto authority = rest.substr(2, rest.find_first_of("/?#", 2) == std::string_view::npos
                                              ? std::string_view::npos
                                              : rest.find_first_of("/?#", 2) - 2);
    const auto at = authority.rfind('@');
    const auto host = at == std::string_view::npos ? authority : authority.substr(at + 1);
    return !host.empty() && host.front() != ':';
}

// The name has to match as well, so an ancestor holding just a row of another name counts as
// lacking one. A row of the same name with broken JSON or a blank startUrl is not usable either,
// and the filling overwrites it.
bool usable_row(const db::ExplorationConfigRow& row, std::optional<std::int64_t> node_id, const std::string& name) {
    if (row.outline_node_id != node_id || row.name != name) return false;
    try {
        const Json config = parse_json_strict(row.config_json);
        return config.is_object() && non_blank_member(config, "startUrl").has_value();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

Json validate_exploration_config(const Json& config) {
    if (!config.is_object()) throw bad_request("exploration.invalidConfig");
    // Starting from a copy lets members that are not checked here pass through unchanged.
    Json result = config;
    const auto kind = config.find("deviceKind");
    const bool mobile = kind != config.end() && kind->is_string() && kind->get<std::string>() == "mobile";
    auto start_url = non_blank_member(config, "startUrl");
    if (!start_url && mobile) {
        const auto target = config.find("mobile");
        if (target != config.end() && target->is_object()) {
            if (auto app_id = non_blank_member(*target, "appId")) start_url = "app://" + *app_id;
        }
    }
    if (!start_url) throw field_error("exploration.startUrlRequired", "startUrl");
    if (text::scalar_count(*start_url) > kStartUrlLimit) throw field_error("exploration.startUrlTooLong", "startUrl");
    const auto parsed = parse_absolute_url(*start_url);
    if (!parsed) throw field_error("exploration.invalidStartUrl", "startUrl");
    const bool web_scheme = parsed->scheme == "http" || parsed->scheme == "https";
    // A deviceKind that is absent or unknown counts as not mobile, so it needs http or https.
    // Mobile accepts those two as well as app links.
    if (!mobile && !web_scheme) throw field_error("exploration.invalidStartUrl", "startUrl");
    if (mobile && !web_scheme) {
        const bool refused = parsed->scheme == "data" || parsed->scheme == "file" || parsed->scheme == "javascript";
        if (refused || !has_host(*start_url, parsed->scheme)) throw field_error("exploration.invalidStartUrl", "startUrl");
    }
    // Stores the trimmed text as it was entered, not a form rebuilt from the parsed URL.
    result["startUrl"] = *start_url;
    if (const auto notes = config.find("explorationNotes"); notes != config.end()) {
        if (!notes->is_string()) throw field_error("exploration.invalidNotes", "explorationNotes");
        const auto& text = notes->get_ref<const std::string&>();
        // The length is taken before trimming, so surrounding white space counts towards the
        // limit. Blank notes are accepted and stored as an empty string.
        if (text::scalar_count(text) > kNotesLimit) throw field_error("exploration.notesTooLong", "explorationNotes");
        result["explorationNotes"] = std::string(trim_white_space(text));
    }
    return result;
}

std::string validate_exploration_config_name(const std::optional<std::string>& name) {
    // Only an absent name becomes "default"; a name that is given but blank is an error.
    const std::string trimmed(trim_white_space(name.value_or("default")));
    if (trimmed.empty()) throw bad_request("exploration.configNameRequired");
    if (text::scalar_count(trimmed) > kNameLimit) throw bad_request("exploration.configNameTooLong");
    return trimmed;
}

ExplorationConfigView put_exploration_config(const AppState& state, const SaveExplorationConfigInput& input) {
    const auto product = find_live_product(state, input.product_id);
    const auto resolution = resolve_config_node(state, input.product_id, input.document_id, input.node_id);
    const Json config = validate_exploration_config(input.config);
    const std::string name = validate_exploration_config_name(input.name);
    // Taken before the save, so the filling below judges each level by its state before this
    // request.
    const auto before = list_exploration_configs(state, input.product_id);
    const auto document_id = resolution.document.id;
    save_exploration_config(state, input.product_id, input.node_id, document_id, name, config);
    if (input.fill_missing_ancestors) {
        const auto has_usable = [&](std::optional<std::int64_t> node_id) {
            for (const auto& row : before) {
                if (usable_row(row, node_id, name)) return true;
            }
            return false;
        };
        // Index 0 is the node just saved. With the path Login, Account, Root and a usable row on
        // Account, the loop fills Root, and the product level follows after it.
        for (std::size_t i = 1; i < resolution.path.size(); ++i) {
            const auto ancestor = resolution.path[i].id;
            if (!has_usable(ancestor)) save_exploration_config(state, input.product_id, ancestor, document_id, name, config);
        }
        if (!has_usable(std::nullopt)) save_exploration_config(state, input.product_id, std::nullopt, document_id, name, config);
    }
    // The answer need not be the row just saved: if the node also has a usable "default" row,
    // saving under another name still answers with "default".
    return resolve_config_start_url(product, resolution.path, list_exploration_configs(state, input.product_id));
}

Json list_exploration_config_views(const AppState& state, std::int64_t product_id) {
    find_live_product(state, product_id);
    Json views = Json::array();
    for (const auto& row : list_exploration_configs(state, product_id)) {
        Json view = Json::object();
        view["id"] = row.id;
        view["productId"] = row.product_id;
        view["nodeId"] = nullable(row.outline_node_id);
        view["documentId"] = nullable(row.outline_document_id);
        view["name"] = row.name;
        // Unreadable text yields a null config, so the row keeps its place in the list with its id
        // and name.
        try {
            view["config"] = parse_json_strict(row.config_json);
        } catch (const std::exception&) {
            view["config"] = nullptr;
        }
        view["createdAt"] = row.created_at;
        view["updatedAt"] = row.updated_at;
        views.push_back(std::move(view));
    }
    return views;
}

}  // namespace qorva::exploration
