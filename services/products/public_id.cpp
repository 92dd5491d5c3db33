/*
 * Gives products a random public id on first need, and clears a product's custom domain. Both
 * product functions load the row, return early when there is nothing to change, and otherwise
 * write it with a new updated_at. The id is stored bare; "project-" is added only to the returned
 * text.
 */
#include "services/products/public_id.hpp"

#include <array>

#include <sodium.h>

#include "config/config.hpp"
#include "server/clock.hpp"
#include "services/products/find_product.hpp"
#include "services/products/product_write.hpp"

namespace qorva {

std::string generate_public_id() {
    // Idempotent and thread-safe; it picks the random source before first use.
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
    std::array<unsigned char, 16> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    // Marks the bytes as a version 4 UUID: the high half of byte 6 becomes 4 (AB turns into 4B)
    // and the top two bits of byte 8 become 10 (FF turns into BF). The other 122 bits stay random.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits: 32 digits and 4
        // hyphens fill the 36 reserved.
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 0x0F]);
    }
    return text;
}

std::string ensure_project_public_id(const AppState& state, std::int64_t product_id) {
    auto row = find_product(state, product_id);
    // A blank id counts as missing and is replaced.
    if (row.public_id) {
        const auto trimmed = trim_white_space(*row.public_id);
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
    std::optional<std::string> preference = row.published_domain_preference;
    // "custom" cannot stay once that domain is cleared, so it falls back to the subdomain if there
    // is one, else to no preference. Other preferences are kept.
    if (preference && *preference == "custom") {
        preference = row.published_subdomain ? std::optional<std::string>("subdomain") : std::nullopt;
    }
    auto change = db::RowChange<db::ProductRow>::from_row(std::move(row));
    change.set(&db::ProductRow::published_custom_domain, std::optional<std::string>())
        .set(&db::ProductRow::published_domain_preference, std::move(preference))
        .set(&db::ProductRow::updated_at, utc_now_text());
    write_product_row(state, change);
}

}  // namespace qorva
