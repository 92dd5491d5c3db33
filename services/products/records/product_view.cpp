/*
 * Turns a stored product row into the view sent as JSON, and holds the rules that read project
 * types, themes and template names from loose text. Stored values pass through these rules on the
 * way in, so a view carries a known type and theme even when the row does not. The JSON step then
 * only writes out what the view holds.
 */
#include "services/products/records/product_view.hpp"

#include "services/products/records/find_product.hpp"
#include "core/text.hpp"

namespace qorva {
namespace {

// Null rather than a left-out key, so the object has the same members for every product.
Json optional_json(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

// Web leaves the switch for the final return, which also answers for a value outside the
// enumeration.
std::string_view project_type_text(ProjectType type) {
    switch (type) {
        case ProjectType::Android: return "android";
        case ProjectType::Ios: return "ios";
        case ProjectType::Harmony: return "harmony";
        case ProjectType::Web: break;
    }
    return "web";
}

// Compares against project_type_text, so reading and writing share one set of texts. A new type
// must also be added to this list, or its text will not be recognised.
std::optional<ProjectType> project_type_from_wire(std::string_view text) {
    for (const auto type : {ProjectType::Web, ProjectType::Android, ProjectType::Ios, ProjectType::Harmony}) {
        if (text == project_type_text(type)) return type;
    }
    return std::nullopt;
}

// " iOS " is trimmed and lowered to "ios" and gives Ios; blank or unknown text gives nothing, and
// the caller picks the fallback.
std::optional<ProjectType> parse_project_type(std::string_view text) {
    const auto trimmed = trim_white_space(text);
    if (trimmed.empty()) return std::nullopt;
    return project_type_from_wire(text::ascii_lower(trimmed));
}

std::optional<std::string> parse_docs_theme(std::string_view text) {
    const auto trimmed = trim_white_space(text);
    if (trimmed.empty()) return std::nullopt;
    auto lower = text::ascii_lower(trimmed);
    if (lower == "dark" || lower == "light") return lower;
    return std::nullopt;
}

std::string default_docs_theme(std::string_view text) { return parse_docs_theme(text).value_or("dark"); }

// Unlike the theme, an unknown name is not replaced: " Modern " gives "modern", while "Editorial"
// gives "classic".
std::string document_template_or_default(std::string_view text) {
    const auto trimmed = trim_white_space(text);
    if (trimmed.empty()) return "classic";
    auto lower = text::ascii_lower(trimmed);
    if (lower == "editorial") return "classic";
    return lower;
}

Json ProductView::to_json() const {
    Json view = Json::object();
    view["id"] = id;
    view["publicId"] = optional_json(public_id);
    view["name"] = name;
    view["title"] = title;
    view["accessUrl"] = access_url;
    view["environment"] = environment;
    view["documentLanguage"] = document_language;
    view["rootPath"] = optional_json(root_path);
    view["projectType"] = project_type_text(project_type);
    view["documentTemplate"] = document_template;
    view["documentTheme"] = document_theme;
    view["lastPackageId"] = last_package_id ? Json(*last_package_id) : Json(nullptr);
    view["iconDataUrl"] = optional_json(icon_data_url);
    view["homepageUrl"] = optional_json(homepage_url);
    view["publishingSiteId"] = optional_json(publishing_site_id);
    view["publishedSiteId"] = optional_json(published_site_id);
    view["languageAlternateUrl"] = optional_json(language_alternate_url);
    view["hasWebsite"] = has_website;
    view["createdAt"] = created_at;
    view["isDefault"] = is_default;
    view["updatedAt"] = updated_at;
    return view;
}

// Takes the row by value so its texts can be moved out; a caller that still needs its row passes a
// copy.
ProductView product_view_from_model(db::ProductRow row) {
    ProductView view;
    view.id = row.id;
    view.public_id = std::move(row.public_id);
    view.name = std::move(row.name);
    view.title = std::move(row.title);
    view.access_url = std::move(row.access_url);
    view.environment = std::move(row.environment);
    view.document_language = std::move(row.document_language);
    view.root_path = std::move(row.root_path);
    // Unrecognised stored text falls back to Web here, as in the paged list.
    view.project_type = parse_project_type(row.project_type).value_or(ProjectType::Web);
    view.document_template = document_template_or_default(row.document_template);
    view.document_theme = default_docs_theme(row.document_theme);
    view.last_package_id = row.last_package_id;
    view.icon_data_url = std::move(row.icon_data_url);
    view.homepage_url = std::move(row.homepage_url);
    view.publishing_site_id = std::move(row.publishing_site_id);
    view.published_site_id = std::move(row.published_site_id);
    view.language_alternate_url = std::move(row.language_alternate_url);
    view.has_website = row.has_website;
    view.created_at = std::move(row.created_at);
    view.is_default = row.is_default;
    view.updated_at = std::move(row.updated_at);
    return view;
}

ProductView get_product_view(const AppState& state, std::int64_t id) {
    return product_view_from_model(find_product(state, id));
}

}  // namespace qorva
