#include "services/website/assets.hpp"

#include "core/app_state.hpp"
#include "core/atomic_file.hpp"
#include "core/error.hpp"
#include "core/random_uuid.hpp"
#include "core/text.hpp"
#include "services/website/storage.hpp"
#include "services/website/text_rules.hpp"

namespace qorva::website {
namespace fs = std::filesystem;
fs::path website_assets_dir(const AppState& state, std::int64_t product_id) {
    return state.data_root / "website-assets" / std::to_string(product_id);
}

std::optional<std::string_view> detect_website_image_kind(std::string_view bytes) {
    if (bytes.size() >= 8 && bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "png";
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xff\xd8\xff") return "jpg";
    if (bytes.size() >= 6 && (bytes.substr(0, 6) == "GIF87a" || bytes.substr(0, 6) == "GIF89a")) return "gif";
    if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") return "webp";
    return std::nullopt;
}

bool is_website_asset_name(std::string_view name) {
    if (name.size() < 34 || name[32] != '.') return false;
    // Only the spelling the upload writes: on a case-insensitive disk an
    // upper-case twin would otherwise reach a file under a second name.
    for (std::size_t i = 0; i < 32; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    const auto extension = name.substr(33);
    return extension == "png" || extension == "jpg" || extension == "gif" || extension == "webp";
}

std::string store_website_asset(const AppState& state, std::int64_t product_id, std::string_view bytes) {
    const auto product = find_website_product(state, product_id);
    ensure_website_enabled(product);
    if (bytes.empty()) throw bad_request("product.website.assetMissing");
    const auto kind = detect_website_image_kind(bytes);
    if (!kind) throw bad_request("product.website.assetInvalid");
    const std::string name = random_hex(16) + "." + std::string(*kind);
    try {
        // Written beside and renamed into place: a page never serves half an image.
        write_file_atomic(website_assets_dir(state, product.id) / name, bytes);
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
    return std::string(kAssetReferencePrefix) + name;
}

std::string resolve_website_link_target(std::string_view target, std::string_view base) {
    const std::string_view value = trim_white_space(target);
    if (value.empty()) return {};
    if (value.starts_with(kAssetReferencePrefix)) {
        const std::string_view name = value.substr(kAssetReferencePrefix.size());
        if (!is_website_asset_name(name)) return {};
        std::string root(base.empty() ? std::string_view("/") : base);
        if (!root.ends_with('/')) root += '/';
        return root + "website-assets/" + std::string(name);
    }
    if (starts_with_scheme(value, {"data:image/"})) return std::string(value);
    if (starts_with_scheme(value, {"javascript:", "vbscript:", "data:", "file:"})) return {};
    return resolve_website_href(base, value);
}

}  // namespace qorva::website
