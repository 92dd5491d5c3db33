/*
 * Inspects project folders and records what it finds on product rows. Opening a folder inspects it
 * first and then, in one transaction, moves the default flag to the product with that root,
 * creating the product if there is none. Synchronising starts from a stored product instead and
 * updates its kind, leaving the default flag alone. Inspections run through the folder lane, and
 * the connection for the following write is taken only afterwards. Images are read from the
 * product's root, with refusals turned into 404 answers.
 */
#include "services/projects/project_folders.hpp"

#include <filesystem>
#include <string>

#include "db/pool.hpp"
#include "db/row.hpp"
#include "project_folder/folder_lane.hpp"
#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "db/with_connection.hpp"
#include "services/products/folders/docs_folders.hpp"
#include "services/products/records/find_product.hpp"
#include "services/products/folders/product_root.hpp"
#include "services/products/folders/real_folders.hpp"
#include "services/products/records/public_id.hpp"
#include "project_folder/project_documents.hpp"
#include "core/text.hpp"

namespace qorva {
namespace fs = std::filesystem;

namespace {

// Works on the caller's connection, inside its transaction, so the insert and the later docs path
// update are committed together. The caller must already have cleared the previous default,
// because the new row is inserted with the flag set.
db::ProductRow insert_opened_product(const AppState& state, db::Connection& connection,
                                     const ProjectInspection& inspection, const std::string& now) {
    // The docs folder of a new product must not take a language slot that a
    // sibling already holds; the docs-path index would refuse it later anyway.
    check_document_language_slot(state, connection, 0, "zh-CN", inspection.root, std::nullopt);
    using R = db::ProductRow;
    // Name and title both start as the inspected name. The document language has to stay the one
    // whose slot was checked above.
    db::RowChange<R> row;
    row.set(&R::public_id, std::optional<std::string>(generate_public_id()))
        .set(&R::name, inspection.name)
        .set(&R::title, inspection.name)
        .set(&R::access_url, std::string())
        .set(&R::environment, std::string("local"))
        .set(&R::document_language, std::string("zh-CN"))
        .set(&R::related_info_cipher, std::optional<std::string>())
        .set(&R::root_path, std::optional<std::string>(inspection.root))
        .set(&R::sdd_kind, std::string(sdd_kind_word(inspection.kind)))
        .set(&R::project_type, std::string("web"))
        .set(&R::document_template, std::string("classic"))
        .set(&R::is_default, true)
        .set(&R::created_at, now)
        .set(&R::updated_at, now);
    // The row is inserted before its docs folder is known, because the default path is derived
    // from the new id. The path is then stored by a second write to the same row.
    auto stored = db::insert_and_fetch(connection, row);
    const fs::path folder = default_docs_path(state, stored.id, stored.root_path, stored.document_language);
    open_docs_folder(folder, FolderMaking::make_missing);
    auto change = db::RowChange<R>::from_row(std::move(stored));
    change.set(&R::docs_path, std::optional<std::string>(text::lossy(folder.native())));
    db::update_row(connection, change);
    return change.values();
}

}  // namespace

// Only the Unreadable kind goes without a field; a kind added later would name "rootPath" unless
// it is excluded here too.
ApiError project_path_api_error(const ProjectPathError& error) {
    ApiError api = bad_request(error.code());
    if (error.kind() != ProjectPathErrorKind::Unreadable) return std::move(api).with_field("rootPath");
    return api;
}

ProjectInspection inspect_project(std::string_view path) {
    // The lambda holds its own copy of the path, so it does not depend on the caller's buffer
    // while the lane runs it.
    try {
        // The folder may lie on a share that stops answering.
        return read_in_folder_lane(std::filesystem::path(path),
                                   [text = std::string(path)] { return inspect_project_folder(text); });
    } catch (const ProjectPathError& error) {
        throw project_path_api_error(error);
    } catch (const ApiError&) {
        // Rethrown ahead of the general handler, so the error keeps its own code instead of
        // becoming an internal one.
        throw;
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
}

Json ProjectOpenAnswer::to_json() const {
    Json out = Json::object();
    out["project"] = project.to_json();
    out["inspection"] = qorva::to_json(inspection);
    return out;
}

ProductView set_default_project(const AppState& state, const ProjectInspection& inspection) {
    return with_internal_errors([&] {
        auto connection = state.db->acquire();
        db::Transaction transaction(*connection);
        const std::string now = utc_now_text();
        // Clears the flag on the product being opened as well, if it was the default: its flag
        // goes from 1 to 0 here and back to 1 below. The lookup comes after this, so the loaded
        // row already shows the cleared flag.
        connection->execute(
            "UPDATE project SET is_default = 0, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
            "WHERE is_default = 1 AND deleted = 0");
        // The root has to match the inspected one exactly. Deleted rows are skipped, so opening
        // the folder of a deleted product creates a new one.
        auto found = db::select_rows<db::ProductRow>(*connection, "WHERE root_path = ? AND deleted = 0 LIMIT 1",
                                                     {inspection.root});
        db::ProductRow row;
        if (!found.empty()) {
            using R = db::ProductRow;
            auto change = db::RowChange<R>::from_row(std::move(found.front()));
            // An existing product keeps its name, title, language and docs path; only the kind,
            // the flag and the time change.
            change.set(&R::sdd_kind, std::string(sdd_kind_word(inspection.kind)))
                .set(&R::is_default, true)
                .set(&R::updated_at, now);
            db::update_row(*connection, change);
            row = change.values();
        } else {
            row = insert_opened_product(state, *connection, inspection, now);
        }
        // The cleared flags and the new or changed row take effect together here. A failure before
        // this point must leave the earlier default standing.
        transaction.commit();
        return product_view_from_model(std::move(row));
    });
}

ProjectOpenAnswer open_project(const AppState& state, std::string_view path) {
    // The inspection comes first, so an unreadable or refused path throws before any default flag
    // is touched.
    auto inspection = inspect_project(path);
    auto view = set_default_project(state, inspection);
    return {std::move(view), std::move(inspection)};
}

ProjectOpenAnswer sync_project(const AppState& state, std::int64_t product_id) {
    auto row = find_product(state, product_id);
    // A root of nothing but white space counts as missing and is refused before the folder lane is
    // used.
    if (!row.root_path || trim_white_space(*row.root_path).empty()) throw bad_request("project.rootRequired");
    ProjectInspection inspection;
    try {
        inspection = read_in_folder_lane(*row.root_path,
                                         [root = *row.root_path] { return inspect_project_folder(root); });
    } catch (const ProjectPathError& error) {
        // Takes the bare code instead of calling project_path_api_error: the caller sent a product
        // id, not a path, so there is no input field to name.
        throw bad_request(error.code());
    } catch (const ApiError&) {
        throw;
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
    return with_internal_errors([&] {
        using R = db::ProductRow;
        auto change = db::RowChange<R>::from_row(std::move(row));
        change.set(&R::sdd_kind, std::string(sdd_kind_word(inspection.kind))).set(&R::updated_at, utc_now_text());
        // Acquired only after the folder has been read, so a slow share does not keep this
        // connection busy.
        auto connection = state.db->acquire();
        db::update_row(*connection, change);
        return ProjectOpenAnswer{product_view_from_model(change.values()), std::move(inspection)};
    });
}

ProjectImage serve_project_asset(const AppState& state, std::int64_t product_id, std::string_view document_path,
                                 std::string_view asset_path) {
    const auto view = get_product_view(state, product_id);
    if (!view.root_path) throw not_found("project.rootMissing");
    try {
        return read_project_image(*view.root_path, document_path, asset_path);
    } catch (const ProjectAssetUnavailable& refusal) {
        // The refusal's reason goes into the debug log and also into the detail of the 404 answer.
        logger("qorva::services::projects")->debug("project asset refused reason={}", refusal.what());
        throw not_found_with_detail("project.assetUnavailable", refusal.what());
    } catch (const ApiError&) {
        throw;
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
}

}  // namespace qorva
