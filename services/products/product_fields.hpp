// The four small writes of one product aspect each: name (fixed, so only a
// refresh), profile (icon and homepage), publishing site id and the docs
// site's default theme.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/saved_fields.hpp"
#include "services/products/records/product_view.hpp"

namespace qorva {

struct AppState;

struct ProductNameInput {
    std::string name;
};
struct ProductProfileInput {
    std::string name;
    std::optional<std::string> icon_data_url;
    std::optional<std::string> homepage_url;
    SaveBase base;  // the product's view the card loaded
};
struct PublishingSiteInput {
    std::optional<std::string> site_id;
};
struct PublishingPreferencesInput {
    std::optional<std::string> theme;
};

// Body readers; throw JsonShapeError (the frame's 422).
ProductNameInput read_product_name_input(const RecordReader& reader);
ProductProfileInput read_product_profile_input(const RecordReader& reader);
PublishingSiteInput read_publishing_site_input(const RecordReader& reader);
PublishingPreferencesInput read_publishing_preferences_input(const RecordReader& reader);

// Each: find_product (404 first), its own checks, one write with updated_at,
// the stored view. Throw ApiError.
ProductView update_product_name(const AppState& state, std::int64_t id, ProductNameInput input);
ProductView update_product_profile(const AppState& state, std::int64_t id, ProductProfileInput input);
ProductView update_publishing_site(const AppState& state, std::int64_t id, PublishingSiteInput input);
ProductView update_publishing_preferences(const AppState& state, std::int64_t id, PublishingPreferencesInput input);

}  // namespace qorva
