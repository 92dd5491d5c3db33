#include "services/products/update_product.hpp"

#include "core/clock.hpp"
#include "core/error.hpp"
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
    auto document_template = input.document_template.value_or(stored.document_template);
    if (parse_project_type(stored.project_type).value_or(ProjectType::Web) != input.project_type) {
        throw bad_request("product.projectType.immutable").with_field("projectType");
    }
    std::optional<std::string> root_path;
    std::string sdd_kind;
    if (input.root_path) {
        auto summary = check_product_root(*input.root_path);
        root_path = std::move(summary.root);
        sdd_kind = std::string(sdd_kind_word(summary.kind));
    }
    if (root_path != stored.root_path) throw bad_request("product.rootPath.immutable").with_field("rootPath");
    open_docs_folder(product_docs_root(state, stored.id, stored.root_path, stored.docs_path));

    using R = db::ProductRow;
    const bool has_title = input.title.has_value();
    auto change = db::RowChange<R>::from_row(std::move(stored));
    change.set(&R::name, std::move(input.name));
    if (has_title) change.set(&R::title, std::move(*input.title));
    change.set(&R::access_url, std::move(input.access_url))
        .set(&R::environment, std::move(input.environment))
        .set(&R::document_language, std::move(input.document_language))
        .set(&R::root_path, std::move(root_path))
        .set(&R::sdd_kind, std::move(sdd_kind))
        .set(&R::project_type, std::string(project_type_text(input.project_type)))
        .set(&R::document_template, std::move(document_template))
        .set(&R::language_alternate_url, std::move(input.language_alternate_url))
        .set(&R::has_website, input.has_website)
        .set(&R::updated_at, utc_now_text());
    return product_view_from_model(write_product_row(state, change));
}

}  // namespace qorva
