#include "services/packages/package_list.hpp"

#include "db/pool.hpp"
#include "db/row.hpp"
#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "db/with_connection.hpp"

namespace qorva {

Json PackageListView::to_json() const {
    Json list = Json::array();
    for (const auto& item : items) list.push_back(item.to_json());
    Json out = Json::object();
    out["items"] = std::move(list);
    out["lastPackageId"] = last_package_id ? Json(*last_package_id) : Json(nullptr);
    return out;
}

PackageListView list_packages(const AppState& state, std::int64_t product_id) {
    auto connection = with_internal_errors([&] { return state.db->acquire(); });
    const auto [product, rows] = with_internal_errors([&] {
        auto product = load_package_product(*connection, product_id);
        auto rows = db::select_rows<db::ProjectPackageRow>(
            *connection, "WHERE project_id = ? AND deleted = 0 ORDER BY created_at DESC, id DESC", {product_id});
        return std::make_pair(std::move(product), std::move(rows));
    });
    PackageListView view;
    view.last_package_id = product.last_package_id;
    for (auto row : rows) {
        if (!row.app_id) {
            // Identifiers missed at storing are looked for again; a failure here never fails the list.
            if (auto identifier = read_package_app_id(state.data_root, row)) {
                try {
                    connection->execute("UPDATE project_package SET app_id = ? WHERE id = ?", {*identifier, row.id});
                    row.app_id = std::move(identifier);
                } catch (const std::exception&) {
                }
            }
        }
        view.items.push_back(package_view_from_row(state.data_root, row, product.last_package_id));
    }
    return view;
}

PackageView select_package(const AppState& state, std::int64_t product_id, std::int64_t package_id) {
    return with_internal_errors([&] {
        auto connection = state.db->acquire();
        const auto product = load_package_product(*connection, product_id);
        const auto row = load_package(*connection, product_id, package_id);
        const auto type = parse_project_type(product.project_type);
        const auto platform = type ? package_platform(*type) : std::nullopt;
        if (!platform || *platform != row.platform) throw bad_request("package.platformMismatch");
        connection->execute("UPDATE project SET last_package_id = ?, updated_at = ? WHERE id = ?",
                            {package_id, utc_now_text(), product_id});
        return package_view_from_row(state.data_root, row, package_id);
    });
}

void delete_package(const AppState& state, std::int64_t product_id, std::int64_t package_id) {
    with_internal_errors([&] {
        auto connection = state.db->acquire();
        const auto product = load_package_product(*connection, product_id);
        load_package(*connection, product_id, package_id);
        connection->execute("UPDATE project_package SET deleted = 1, updated_at = ? WHERE id = ?",
                            {utc_now_text(), package_id});
        if (product.last_package_id == package_id) {
            connection->execute("UPDATE project SET last_package_id = NULL, updated_at = ? WHERE id = ?",
                                {utc_now_text(), product_id});
        }
    });
}

}  // namespace qorva
