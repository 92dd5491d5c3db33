// What a product keeps encrypted: its login credential (shown only as masks)
// and its related information (returned in clear). Both go through the
// secret cipher; no plain user name or secret is stored or logged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/saved_fields.hpp"

namespace qorva {

struct AppState;

struct CredentialInput {
    std::string username;
    std::string secret;
};
struct RelatedInfoInput {
    std::string info;
    SaveBase base;  // the view the card loaded; its version is the product's updatedAt
};

struct CredentialView {
    std::string username_mask;
    std::string secret_mask;
    std::string updated_at;

    Json to_json() const;
};
struct RelatedInfoView {
    std::string info;
    std::string updated_at;

    Json to_json() const;
};

// Body readers; throw JsonShapeError (the frame's 422).
CredentialInput read_credential_input(const RecordReader& reader);
RelatedInfoInput read_related_info_input(const RecordReader& reader);

// Each starts with find_product (404 "product.notFound"). Throw ApiError.
std::optional<CredentialView> get_product_credential(const AppState& state, std::int64_t id);
// 400 "product.credential.usernameRequired" / "secretRequired"; one row per product.
CredentialView save_product_credential(const AppState& state, std::int64_t id, CredentialInput input);
// Nothing when none was saved; 500 when the stored text does not decrypt.
std::optional<RelatedInfoView> get_related_info(const AppState& state, std::int64_t id);
// 409 "product.conflict" when the text changed since the card loaded it.
RelatedInfoView save_related_info(const AppState& state, std::int64_t id, RelatedInfoInput input);

}  // namespace qorva
