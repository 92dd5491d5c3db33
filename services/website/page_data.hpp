// The website document of a product (the page editor's data): its checks,
// the rewriting of older block shapes, the launch-banner preset, the default
// website, and its stored text form. Pure functions of their inputs.
//
//   Json data = parse_website_data_text(row.data_json);   // throws on bad JSON
//   data = normalize_website_data(std::move(data));
//   apply_launch_banner_preset(product, data);
//   validate_website_data(data);                           // throws ApiError
//   row.data_json = website_data_text(data);               // compact, keys sorted
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.hpp"
#include "db/product.hpp"

namespace qorva::website {

inline constexpr std::size_t kMaxWebsitePages = 5;
inline constexpr std::size_t kMaxWebsiteDataBytes = 2u << 20;

// The launch site whose tool pages may carry the banner script, and that script.
inline constexpr std::string_view kLaunchSiteHost = "launch.qorva.app";
inline constexpr std::string_view kLaunchBannerScriptUrl = "https://launch.qorva.app/embed/banner.js";

// 400 "product.website.invalid" (field "data"), "product.website.pageInvalid"
// or "product.website.tooManyPages" (field "pages"). Throws ApiError.
void validate_website_data(const Json& data);

// Every content array (home and pages) with its CustomCode and Table blocks
// in their current shapes; object members ordered by key at every level.
Json normalize_website_data(Json data);
void normalize_content_blocks(Json& content);

// (head, body end) of a CustomCode block's props, older shapes included.
std::pair<std::string, std::string> custom_code_parts(const Json& props);

// For the one product the preset is for, root.props.launchBannerUrl becomes a
// banner block (once); for every other product nothing changes.
void apply_launch_banner_preset(const db::ProductRow& product, Json& data);
bool has_launch_banner_block(const Json& content);
std::string launch_banner_script_tag(std::string_view url);

// The ready-made one-page site in the product's document language.
Json default_website_data(const db::ProductRow& product);
Json default_website_data(const db::ProductRow& product, std::chrono::system_clock::time_point now);

// "en" (any case) as the first entry of a comma-separated language list.
bool is_english_document_language(std::string_view document_language);

// A copy whose object members are ordered by key at every level.
Json sorted_by_key(const Json& value);
// Compact JSON text with members ordered by key.
std::string website_data_text(const Json& data);
// Strict JSON of stored data; throws JsonSyntaxError or JsonShapeError.
Json parse_website_data_text(std::string_view text);

}  // namespace qorva::website
