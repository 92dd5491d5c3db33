/*
 * Reads, saves and previews one product's website data. Loading and saving look up the product,
 * require its website to be enabled and work on the one live row of that product; a product
 * without such a row gets default data. Stored and incoming data both pass through normalization
 * and the launch banner preset, so a save merges two values prepared the same way. A save
 * validates the data, then merges it with the stored data and writes it inside one transaction,
 * with updated_at serving as the version. A draft render takes the same preparation and validation
 * but writes nothing.
 */
#include "services/website/storage.hpp"

#include <algorithm>
#include <map>
#include <vector>

#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/saved_fields.hpp"
#include "core/text.hpp"
#include "db/pool.hpp"
#include "db/project_website.hpp"
#include "db/row.hpp"
#include "services/website/page_data.hpp"
#include "services/website/render.hpp"
#include "services/website/site_merge.hpp"

namespace qorva::website {
namespace {

constexpr std::string_view kStorageLogTarget = "qorva::services::website";

// Takes an open connection so that save_website can run the look-up inside its own transaction. A
// row marked deleted counts as absent, so saving after a deletion inserts a new row.
std::optional<db::ProjectWebsiteRow> live_website_row(db::Connection& connection, std::int64_t product_id) {
    auto rows = db::select_rows<db::ProjectWebsiteRow>(connection, "WHERE product_id = ? AND deleted = 0",
                                                       {db::DbValue(product_id)});
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

// For reads outside a transaction: it acquires its own connection, which is released on return.
std::optional<db::ProjectWebsiteRow> read_live_website_row(const AppState& state, std::int64_t product_id) {
    try {
        auto connection = state.db->acquire();
        return live_website_row(*connection, product_id);
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
}

// The row's text is parsed, then normalized and given the preset on each read; the row itself is
// not rewritten here. Only a parse failure is logged, with the product's id and none of the data.
Json stored_data(const db::ProductRow& product, const db::ProjectWebsiteRow& row) {
    Json data;
    try {
        data = parse_website_data_text(row.data_json);
    } catch (const std::exception& failure) {
        logger(kStorageLogTarget)
            ->warn("stored website data is invalid product_id={} code=product.website.invalid "
                   "description=Stored website data is invalid.",
                   product.id);
        throw internal_error_from(failure);
    }
    data = normalize_website_data(std::move(data));
    apply_launch_banner_preset(product, data);
    return data;
}

// Turns an ApiError from stored_data into nullopt, which save_website takes as leave to overwrite.
// Exceptions of other types still pass through.
std::optional<Json> readable_stored_data(const db::ProductRow& product, const db::ProjectWebsiteRow& row) {
    try {
        return stored_data(product, row);
    } catch (const ApiError&) {
        return std::nullopt;
    }
}

// The stored text of `data`; 400 "product.website.tooLarge" past the limit.
std::string check_website_size(const Json& data) {
    std::string text = website_data_text(data);
    // Measures the serialized text in bytes, not characters; a text of exactly
    // kMaxWebsiteDataBytes still passes.
    if (text.size() > kMaxWebsiteDataBytes) throw bad_request("product.website.tooLarge").with_field("data");
    return text;
}

}  // namespace

Json WebsiteView::to_json() const {
    Json out = Json::object();
    out["data"] = data;
    // Null when no row is stored, as with default data.
    out["updatedAt"] = updated_at ? Json(*updated_at) : Json(nullptr);
    out["isDefault"] = is_default;
    return out;
}

db::ProductRow find_website_product(const AppState& state, std::int64_t product_id) {
    std::vector<db::ProductRow> rows;
    try {
        auto connection = state.db->acquire();
        rows = db::select_rows<db::ProductRow>(*connection, "WHERE id = ? AND deleted = 0", {db::DbValue(product_id)});
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
    if (rows.empty()) throw not_found("product.notFound");
    return std::move(rows.front());
}

void ensure_website_enabled(const db::ProductRow& product) {
    if (!product.has_website) throw bad_request("product.website.disabled");
}

std::optional<std::pair<Json, std::string>> parse_stored_website_data(const AppState& state,
                                                                      const db::ProductRow& product) {
    const auto row = read_live_website_row(state, product.id);
    if (!row) return std::nullopt;
    // The second member is the row's updated_at, which get_website hands out as the version of the
    // data.
    return std::pair{stored_data(product, *row), row->updated_at};
}

Json load_product_website(const AppState& state, const db::ProductRow& product) {
    auto stored = parse_stored_website_data(state, product);
    if (!stored) return default_website_data(product);
    return std::move(stored->first);
}

WebsiteView get_website(const AppState& state, std::int64_t product_id) {
    const auto product = find_website_product(state, product_id);
    ensure_website_enabled(product);
    auto stored = parse_stored_website_data(state, product);
    if (!stored) return {default_website_data(product), std::nullopt, true};
    return {std::move(stored->first), std::move(stored->second), false};
}

WebsiteView save_website(const AppState& state, std::int64_t product_id, Json data, const SaveBase& base) {
    const auto product = find_website_product(state, product_id);
    ensure_website_enabled(product);
    data = normalize_website_data(std::move(data));
    apply_launch_banner_preset(product, data);
    validate_website_data(data);
    // The returned text is dropped because the merge may still change the data; this call refuses
    // oversized input before a connection is acquired.
    check_website_size(data);
    try {
        auto connection = state.db->acquire();
        // The look-up, the version check and the write are one transaction, so
        // two saves cannot both pass the check, and two first saves cannot both
        // insert: the second finds the first's row.
        db::Transaction transaction(*connection);
        auto row = live_website_row(*connection, product.id);
        // Stored data that does not read has no version any editor loaded
        // (its read fails): a save over it repairs it.
        auto stored = row ? readable_stored_data(product, *row) : std::optional<Json>(Json::object());
        // Three cases meet here. With no row, the data merges against an empty object and an empty
        // version; with a readable row, against its data and updated_at; with an unreadable row,
        // the merge is skipped and the sent data replaces it.
        if (stored) {
            data = merge_saved_fields(*stored, row ? row->updated_at : std::string(), std::move(data), base,
                                      "product.website.conflict", website_merges());
            // Two writers' parts together may pass a limit neither did.
            validate_website_data(data);
        }
        // Measured again on the merged data: with a limit of 100 bytes, two saves of 80 bytes that
        // each passed could merge into 120. This text is what gets written.
        const std::string text = check_website_size(data);
        // One value serves as the written updated_at and the returned version, so the caller holds
        // the version of the row just stored.
        const std::string now = utc_now_text_after(row ? row->updated_at : std::string());
        if (row) {
            // Sets two columns only, so created_at keeps the time of the first save.
            auto change = db::RowChange<db::ProjectWebsiteRow>::from_row(*row);
            change.set(&db::ProjectWebsiteRow::data_json, text).set(&db::ProjectWebsiteRow::updated_at, now);
            db::update_row(*connection, change);
        } else {
            db::RowChange<db::ProjectWebsiteRow> fresh;
            fresh.set(&db::ProjectWebsiteRow::product_id, product.id)
                .set(&db::ProjectWebsiteRow::data_json, text)
                .set(&db::ProjectWebsiteRow::created_at, now)
                .set(&db::ProjectWebsiteRow::updated_at, now);
            db::insert_and_fetch(*connection, fresh);
        }
        transaction.commit();
        // Returns the merged data, which may hold another writer's changes besides those sent.
        return {sorted_by_key(data), now, false};
    } catch (const ApiError&) {
        // Stands before the general handler so that a conflict or size refusal reaches the caller
        // with its own code instead of as an internal error.
        throw;
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
}

std::string render_website_draft(const AppState& state, std::int64_t product_id, Json data, std::string_view page_path) {
    const auto product = find_website_product(state, product_id);
    ensure_website_enabled(product);
    data = normalize_website_data(std::move(data));
    apply_launch_banner_preset(product, data);
    validate_website_data(data);
    // For product 7 the base is "/preview/7/", the home link "/preview/7/home/" and further pages
    // lie under "/preview/7/site-pages/".
    const std::string base = "/preview/" + std::to_string(product.id) + "/";
    WebsitePageRequest request;
    request.base = base;
    request.home_href = base + "home/";
    request.docs_href = base;
    request.pages_base = base + "site-pages/";
    const std::string_view path = trim_white_space(page_path);
    // Declared outside the loop because request.page_data points into it until the render call is
    // done.
    std::optional<WebsitePage> page;
    // An empty path, one of white space only, or "home" leaves the page fields of the request at
    // their defaults; any other path must match a page in the draft.
    if (!path.empty() && path != "home") {
        for (auto& entry : website_pages(data)) {
            if (entry.path == path) page = std::move(entry);
        }
        if (!page) throw bad_request("product.website.pagePathInvalid").with_field("pagePath");
        request.page_data = &page->data;
        request.page_title = page->title;
        request.current_path = page->path;
    }
    return render_website_page(product, data, request);
}

}  // namespace qorva::website
