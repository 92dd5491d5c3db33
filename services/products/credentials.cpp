/*
 * Reads and writes a product's two encrypted items, which are stored differently. The credential
 * has a row of its own, and its masks are saved beside the ciphers so that showing it needs no
 * decryption. The related information is a column of the product row, so it shares that row's
 * updated_at and is saved through the checked product write. Each public read or save looks the
 * product up first, so an unknown id fails before anything else is tried.
 */
#include "services/products/credentials.hpp"

#include "core/text.hpp"
#include "db/pool.hpp"
#include "db/product_credential.hpp"
#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/secret.hpp"
#include "db/with_connection.hpp"
#include "services/products/records/find_product.hpp"
#include "services/products/records/product_write.hpp"
#include "services/products/profile_fields.hpp"

namespace qorva {
namespace {

using C = db::ProductCredentialRow;

std::string encrypt(const AppState& state, std::string_view plain) {
    return with_internal_errors([&] { return encrypt_secret(secret_key_of(state), plain); });
}

// Rows marked deleted are passed over, so a save after such a deletion inserts a new row instead
// of reviving the old one.
std::optional<C> live_credential(db::Connection& connection, std::int64_t product_id) {
    auto rows = db::select_rows<C>(connection, "WHERE deleted = 0 AND product_id = ? LIMIT 1", {product_id});
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

}  // namespace

Json CredentialView::to_json() const {
    Json view = Json::object();
    view["usernameMask"] = username_mask;
    view["secretMask"] = secret_mask;
    view["updatedAt"] = updated_at;
    return view;
}

Json RelatedInfoView::to_json() const {
    Json view = Json::object();
    view["info"] = info;
    view["updatedAt"] = updated_at;
    return view;
}

CredentialInput read_credential_input(const RecordReader& reader) {
    return {reader.required<std::string>("username"), reader.required<std::string>("secret")};
}

RelatedInfoInput read_related_info_input(const RecordReader& reader) {
    return {reader.required<std::string>("info"), read_save_base(reader)};
}

std::optional<CredentialView> get_product_credential(const AppState& state, std::int64_t id) {
    find_product(state, id);
    const auto row = with_connection(state, [&](db::Connection& connection) { return live_credential(connection, id); });
    if (!row) return std::nullopt;
    return CredentialView{row->username_mask, row->secret_mask, row->updated_at};
}

CredentialView save_product_credential(const AppState& state, std::int64_t id, CredentialInput input) {
    find_product(state, id);
    // Only the user name is trimmed: " bob " is stored as "bob", while a secret of blanks counts
    // as given and is kept as sent.
    const std::string username(trim_white_space(input.username));
    if (username.empty()) throw bad_request("product.credential.usernameRequired").with_field("username");
    if (input.secret.empty()) throw bad_request("product.credential.secretRequired").with_field("secret");
    // Both texts are encrypted before a connection is taken, so a cipher failure leaves the stored
    // credential as it was.
    auto username_cipher = encrypt(state, username);
    auto secret_cipher = encrypt(state, input.secret);
    // The secret's mask is a constant, so it tells nothing of the length; this one time stamp
    // serves both the row and the answer.
    CredentialView view{mask_credential_text(username), "***", utc_now_text()};
    with_connection(state, [&](db::Connection& connection) {
        db::RowChange<C> change;
        if (auto existing = live_credential(connection, id)) {
            // Starting from the stored row carries its key and its created_at into the change.
            change = db::RowChange<C>::from_row(std::move(*existing));
        } else {
            change.set(&C::product_id, id).set(&C::created_at, view.updated_at);
        }
        change.set(&C::username_cipher, std::move(username_cipher))
            .set(&C::secret_cipher, std::move(secret_cipher))
            .set(&C::username_mask, view.username_mask)
            .set(&C::secret_mask, view.secret_mask)
            .set(&C::updated_at, view.updated_at);
        // The key is present only when the change came from a stored row, so this decides between
        // replacing and inserting.
        if (change.key_present()) {
            db::update_row(connection, change);
        } else {
            db::insert_row(connection, change);
        }
        return 0;
    });
    return view;
}

std::optional<RelatedInfoView> get_related_info(const AppState& state, std::int64_t id) {
    auto row = find_product(state, id);
    if (!row.related_info_cipher) return std::nullopt;
    auto info = with_internal_errors([&] { return decrypt_secret(secret_key_of(state), *row.related_info_cipher); });
    // The time is the product's, so an edit to another of its fields can move it while the text
    // stays the same.
    return RelatedInfoView{std::move(info), std::move(row.updated_at)};
}

RelatedInfoView save_related_info(const AppState& state, std::int64_t id, RelatedInfoInput input) {
    find_product(state, id);
    Json sent = Json::object();
    sent["info"] = std::move(input.info);
    // Filled by `apply` below and returned at the end, so the caller gets the text that was
    // encrypted, which the merge may have made differ from the one sent.
    std::string info;
    const auto row = write_product_checked(state, id, {
        .base = input.base,
        .sent = std::move(sent),
        // A text that no longer decrypts has no version any card loaded (its
        // read fails): a save over it replaces it.
        .stored_of = [&](const db::ProductRow& stored) -> std::optional<Json> {
            Json fields = Json::object();
            // Null stands for no stored text and stays distinct from a stored empty string.
            fields["info"] = nullptr;
            if (!stored.related_info_cipher) return fields;
            try {
                fields["info"] = decrypt_secret(secret_key_of(state), *stored.related_info_cipher);
            } catch (const std::exception&) {
                return std::nullopt;
            }
            return fields;
        },
        .apply = [&](db::RowChange<db::ProductRow>& change, const Json& merged) {
            // A merged null becomes an empty text that is still encrypted and stored;
            // get_related_info then gives a view with empty `info`, not nothing.
            info = merged["info"].is_string() ? merged["info"].get<std::string>() : std::string();
            change.set(&db::ProductRow::related_info_cipher,
                       std::optional<std::string>(encrypt_secret(secret_key_of(state), info)));
        },
        // No text stored yet is the empty version, whatever the product's.
        .version_of = [](const db::ProductRow& stored) {
            return stored.related_info_cipher ? stored.updated_at : std::string();
        },
    });
    return {std::move(info), row.updated_at};
}

}  // namespace qorva
