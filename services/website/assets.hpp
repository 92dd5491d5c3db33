// Images uploaded for a product's website: kept byte for byte under a random
// name in the product's asset folder and referred to as "qorva-asset/<name>".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qorva {
struct AppState;
}

namespace qorva::website {

inline constexpr std::size_t kMaxWebsiteAssetBytes = 8u << 20;
// The upload route's body limit: the image plus the form's framing.
inline constexpr std::size_t kWebsiteAssetBodyLimit = 9u << 20;
inline constexpr std::string_view kAssetReferencePrefix = "qorva-asset/";

// <data root>/website-assets/<product id>; touches nothing.
std::filesystem::path website_assets_dir(const AppState& state, std::int64_t product_id);

// "png", "jpg", "gif" or "webp" by the first bytes; nothing otherwise.
std::optional<std::string_view> detect_website_image_kind(std::string_view bytes);

// 32 hexadecimal digits (either case is read; names are written in lower
// case), ".", and png, jpg, gif or webp.
bool is_website_asset_name(std::string_view name);

// The product checks, then the image checks, then the file. Returns the
// reference "qorva-asset/<name>". 404 "product.notFound", 400
// "product.website.disabled", "product.website.assetMissing" (empty),
// "product.website.assetInvalid", 500 "internal.error". Throws ApiError.
std::string store_website_asset(const AppState& state, std::int64_t product_id, std::string_view bytes);

// An image or logo source as the page links it: web and image-data addresses
// kept, asset references under the site's base, root paths joined to the
// base; empty for an unusable or unsafe source.
std::string resolve_website_link_target(std::string_view target, std::string_view base);

}  // namespace qorva::website
