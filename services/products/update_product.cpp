/*
 * Rewrites a product's editable fields from a full input after refusing changes to the fixed ones.
 * Control runs through validation, loading the stored row, the comparisons and the folder checks,
 * and ends in one checked write. That write gets the sent values, a function that reads the same
 * fields from a row, and a function that applies the merged result. The three agree only through
 * their JSON keys, so a new editable field has to be added to each of them.
 */
#include "services/products/update_product.hpp"

#include "core/error.hpp"
#include "core/view_json.hpp"
#include "services/products/records/find_product.hpp"
#include "services/products/folders/docs_folders.hpp"
#include "services/products/folders/product_root.hpp"
#include "services/products/folders/real_folders.hpp"
#include "services/products/records/product_write.hpp"

namespace qorva {

ProductView update_product(const AppState& state, std::int64_t id, ProductInput raw_input) {
    auto input = validate_product_input(std::move(raw_input));
    auto stored = find_product(state, id);
    if (input.name != stored.name) throw bad_request("product.name.immutable").with_field("name");
    if (input.document_language != stored.document_language) {
        throw bad_request("product.documentLanguage.immutable").with_field("documentLanguage");
    }
    // An omitted template falls back to the stored one, so "documentTemplate" can be sent every
    // time without changing it by accident.
    auto document_template = input.document_template.value_or(stored.document_template);
    // A stored type that does not parse counts as Web: such a row accepts only Web as input, and
    // the write then replaces the stored text with Web's.
    if (parse_project_type(stored.project_type).value_or(ProjectType::Web) != input.project_type) {
        throw bad_request("product.projectType.immutable").with_field("projectType");
    }
    std::optional<std::string> root_path;
    std::string sdd_kind;
    if (input.root_path) {
        // The comparison below uses the root this check returns, not the path as it was sent. With
        // no root path in the input, `sdd_kind` stays empty and is written that way.
        auto summary = check_product_root(*input.root_path);
        root_path = std::move(summary.root);
        sdd_kind = std::string(sdd_kind_word(summary.kind));
    }
    // Both sides are optional, so leaving out the root of a product that has one is refused, and
    // so is adding a root to a product without one.
    if (root_path != stored.root_path) throw bad_request("product.rootPath.immutable").with_field("rootPath");
    // The result is not used: the call is here for its refusal, which has to come before the
    // write.
    open_docs_folder(product_docs_root(state, stored.id, stored.root_path, stored.docs_path));

    using R = db::ProductRow;
    // The fields a writer edits here, under their wire names.
    const auto editable = [&](const R& row) {
        Json fields = Json::object();
        fields["title"] = row.title;
        fields["accessUrl"] = row.access_url;
        fields["environment"] = row.environment;
        // Stored and sent templates both pass through the same defaulting, so a row without a
        // usable template does not look different from an input that means the default.
        fields["documentTemplate"] = document_template_or_default(row.document_template);
        fields["languageAlternateUrl"] = nullable(row.language_alternate_url);
        fields["hasWebsite"] = row.has_website;
        return fields;
    };
    Json sent = Json::object();
    // An absent title is left out instead of sent as null; this is why the apply step asks whether
    // the merged object contains it.
    if (input.title) sent["title"] = *input.title;
    sent["accessUrl"] = input.access_url;
    sent["environment"] = input.environment;
    sent["documentTemplate"] = document_template_or_default(document_template);
    sent["languageAlternateUrl"] = nullable(input.language_alternate_url);
    sent["hasWebsite"] = input.has_website;
    return product_view_from_model(write_product_checked(state, id, {
        .base = input.base,
        .sent = std::move(sent),
        .stored_of = [&](const R& row) -> std::optional<Json> { return editable(row); },
        .apply = [&](db::RowChange<R>& change, const Json& merged) {
            const auto member = [&](const char* key) -> const Json& { return merged.at(key); };
            // The fixed fields are written from the input, which was checked above against the
            // loaded row. The kind may differ, since the folder has just been inspected again.
            change.set(&R::name, input.name);
            if (merged.contains("title")) change.set(&R::title, member("title").get<std::string>());
            change.set(&R::access_url, member("accessUrl").get<std::string>())
                .set(&R::environment, member("environment").get<std::string>())
                .set(&R::document_language, input.document_language)
                .set(&R::root_path, root_path)
                .set(&R::sdd_kind, sdd_kind)
                .set(&R::project_type, std::string(project_type_text(input.project_type)))
                .set(&R::document_template, member("documentTemplate").get<std::string>())
                .set(&R::language_alternate_url,
                     member("languageAlternateUrl").is_string()
                         ? std::optional<std::string>(member("languageAlternateUrl").get<std::string>())
                         : std::nullopt)
                .set(&R::has_website, member("hasWebsite").get<bool>());
        },
    }));
}

}  // namespace qorva
