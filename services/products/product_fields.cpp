/*
 * Applies partial updates to a stored product, from request body to returned view. The readers
 * pull the members out of the JSON record, and the matching update functions load the row with
 * find_product, check the input and record the new values in a RowChange. The checks run before
 * the write, so a refused request leaves the row as it was. The profile goes through
 * write_product_checked with the base the client sent; the other three use write_product_row
 * directly.
 */
#include "services/products/product_fields.hpp"

#include "core/view_json.hpp"
#include "core/text.hpp"
#include "db/pool.hpp"
#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "services/cloud/client/platform_text.hpp"
#include "services/products/records/find_product.hpp"
#include "services/products/records/product_write.hpp"
#include "services/products/profile_fields.hpp"

namespace qorva {
namespace {

using R = db::ProductRow;

std::string trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

// Refuses a site id that another product holds. Leaving out the product's own row lets it save the
// same id again, and deleted products do not hold on to theirs. One holder is enough to refuse,
// hence the limit of one row.
void ensure_site_id_free(const AppState& state, std::int64_t id, const std::string& site_id) {
    std::vector<R> holders;
    try {
        auto connection = state.db->acquire();
        holders = db::select_rows<R>(*connection, "WHERE publishing_site_id = ? AND id != ? AND deleted = 0 LIMIT 1",
                                     {site_id, id});
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
    // Thrown outside the try block, so the catch above, which reports database failures as
    // internal errors, cannot swallow the conflict.
    if (!holders.empty()) throw conflict("product.publishingSiteId.inUse").with_field("siteId");
}

}  // namespace

ProductNameInput read_product_name_input(const RecordReader& reader) {
    return {reader.required<std::string>("name")};
}

ProductProfileInput read_product_profile_input(const RecordReader& reader) {
    return {reader.required<std::string>("name"), reader.optional<std::string>("iconDataUrl"),
            reader.optional<std::string>("homepageUrl"), read_save_base(reader)};
}

PublishingSiteInput read_publishing_site_input(const RecordReader& reader) {
    return {reader.optional<std::string>("siteId")};
}

PublishingPreferencesInput read_publishing_preferences_input(const RecordReader& reader) {
    return {reader.optional<std::string>("theme")};
}

ProductView update_product_name(const AppState& state, std::int64_t id, ProductNameInput input) {
    auto stored = find_product(state, id);
    // Only the input is trimmed: " Shop " passes for a stored "Shop", while "shop" is refused. The
    // comparison has to come before the row is moved into the change.
    if (trimmed(input.name) != stored.name) throw bad_request("product.name.immutable").with_field("name");
    auto change = db::RowChange<R>::from_row(std::move(stored));
    change.set(&R::updated_at, utc_now_text());
    return product_view_from_model(write_product_row(state, change));
}

ProductView update_product_profile(const AppState& state, std::int64_t id, ProductProfileInput input) {
    auto stored = find_product(state, id);
    if (trimmed(input.name) != stored.name) throw bad_request("product.name.immutable").with_field("name");
    // Gives the sent and the stored values the same two keys, with null for an absent one, so both
    // sides have the same shape when they are compared and merged.
    const auto profile = [&](const std::optional<std::string>& icon, const std::optional<std::string>& homepage) {
        Json fields = Json::object();
        fields["iconDataUrl"] = nullable(icon);
        fields["homepageUrl"] = nullable(homepage);
        return fields;
    };
    // The way back from JSON to a column: null becomes an empty optional, which clears the column.
    const auto optional_text = [](const Json& value) {
        return value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt;
    };
    // Both validators run while this argument is built, so a bad icon or homepage throws before
    // write_product_checked is entered. The columns are set from the merged fields, not straight
    // from the input.
    return product_view_from_model(write_product_checked(state, id, {
        .base = input.base,
        .sent = profile(validate_project_icon(input.icon_data_url), validate_homepage_url(input.homepage_url)),
        .stored_of = [&](const R& row) -> std::optional<Json> { return profile(row.icon_data_url, row.homepage_url); },
        .apply = [&](db::RowChange<R>& change, const Json& merged) {
            change.set(&R::icon_data_url, optional_text(merged["iconDataUrl"]))
                .set(&R::homepage_url, optional_text(merged["homepageUrl"]));
        },
    }));
}

ProductView update_publishing_site(const AppState& state, std::int64_t id, PublishingSiteInput input) {
    auto stored = find_product(state, id);
    std::optional<std::string> site_id;
    // A blank or absent id skips the checks and leaves `site_id` empty, which clears the stored
    // one. Otherwise the normalised form is both looked up and saved, so the conflict check sees
    // exactly what will be stored.
    if (trimmed_non_empty(input.site_id)) {
        site_id = trimmed_lowercase_or_none(*input.site_id);
        if (!site_id) throw bad_request("product.publishingSiteId.invalid").with_field("siteId");
        ensure_site_id_free(state, id, *site_id);
    }
    auto change = db::RowChange<R>::from_row(std::move(stored));
    change.set(&R::publishing_site_id, std::move(site_id)).set(&R::updated_at, utc_now_text());
    return product_view_from_model(write_product_row(state, change));
}

ProductView update_publishing_preferences(const AppState& state, std::int64_t id, PublishingPreferencesInput input) {
    auto stored = find_product(state, id);
    std::string theme = stored.document_theme;
    // Without a theme the stored one is written back and only updated_at moves. It was copied out
    // above because the row is moved into the change below.
    if (input.theme) {
        auto parsed = parse_docs_theme(*input.theme);
        if (!parsed) throw bad_request("product.documentTheme.invalid").with_field("theme");
        theme = std::move(*parsed);
    }
    auto change = db::RowChange<R>::from_row(std::move(stored));
    change.set(&R::document_theme, std::move(theme)).set(&R::updated_at, utc_now_text());
    return product_view_from_model(write_product_row(state, change));
}

}  // namespace qorva
