// A product's public identifier (a version-4 UUID) and the platform project
// key made from it, plus clearing the cached custom domain.
#pragma once

#include <cstdint>
#include <string>

namespace qorva {

struct AppState;

// 36 lower-case characters in the 8-4-4-4-12 form, version 4, RFC 9562 variant,
// from the operating system's secure random source. Never fails.
std::string generate_public_id();

// "project-" followed by the product's trimmed public identifier; a product
// without one (null or blank) gets a new one stored first. Throws ApiError:
// 404 "product.notFound", 500 "internal.error".
std::string ensure_project_public_id(const AppState& state, std::int64_t product_id);

// Clears the cached published custom domain and moves the preference off
// "custom" (to "subdomain" when a subdomain is cached, else null). Writes
// nothing when no custom domain is cached. Throws ApiError.
void update_project_publication_fields(const AppState& state, std::int64_t product_id);

}  // namespace qorva
