/*
 * Gives a product its project key, creating the identifier behind it on first need, and drops a
 * cached custom domain. Both operations read the live row, return early when there is nothing to
 * change, and otherwise store a change built from that row.
 */
#include "services/products/records/public_id.hpp"

#include "core/clock.hpp"
#include "core/text.hpp"
#include "services/products/records/find_product.hpp"
#include "services/products/records/product_write.hpp"
#include "core/random_uuid.hpp"

namespace qorva {

std::string generate_public_id() { return random_uuid_v4(); }

std::string ensure_project_public_id(const AppState& state, std::int64_t product_id) {
    auto row = find_product(state, product_id);
    if (row.public_id) {
        const auto trimmed = trim_white_space(*row.public_id);
        // The stored text itself is left untrimmed; " ab " yields "project-ab" without a write.
        if (!trimmed.empty()) return "project-" + std::string(trimmed);
    }
    auto change = db::RowChange<db::ProductRow>::from_row(std::move(row));
    const std::string fresh = generate_public_id();
    change.set(&db::ProductRow::public_id, fresh).set(&db::ProductRow::updated_at, utc_now_text());
    write_product_row(state, change);
    return "project-" + fresh;
}

void update_project_publication_fields(const AppState& state, std::int64_t product_id) {
    auto row = find_product(state, product_id);
    if (!row.published_custom_domain) return;
    // Copied out first, because the row is moved into the change further down.
    std::optional<std::string> preference = row.published_domain_preference;
    if (preference && *preference == "custom") {
        // Only "custom" is replaced; another preference, or none, is written back unchanged.
        preference = row.published_subdomain ? std::optional<std::string>("subdomain") : std::nullopt;
    }
    auto change = db::RowChange<db::ProductRow>::from_row(std::move(row));
    change.set(&db::ProductRow::published_custom_domain, std::optional<std::string>())
        .set(&db::ProductRow::published_domain_preference, std::move(preference))
        .set(&db::ProductRow::updated_at, utc_now_text());
    write_product_row(state, change);
}

}  // namespace qorva
