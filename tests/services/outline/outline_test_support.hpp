// Small builders for outline tests: nodes and documents in memory, a real
// database with a seeded product and its docs folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db/extraction_run.hpp"
#include "db/pool.hpp"
#include "db/product.hpp"
#include "core/app_state.hpp"
#include "services/docs_store/outline.hpp"
#include "support/product_rows.hpp"
#include "support/test_app.hpp"

namespace qorva::outline::testing {

using docs_store::OutlineDocument;
using docs_store::OutlineNode;

// Builds a node without a document: document_id is filled in by document_with. A level of 0 or
// less asks for a derived one, 2 below a parent and 1 without, so a node deeper than that must be
// given its level, because the parent's own level is not looked up.
inline OutlineNode node(std::int64_t id, std::optional<std::int64_t> parent, std::int64_t order, std::string title,
                        std::string kind = "section", std::int64_t level = 0) {
    OutlineNode out;
    out.id = id;
    out.parent_id = parent;
    out.order = order;
    out.title = std::move(title);
    out.kind = std::move(kind);
    out.level = level > 0 ? level : (parent ? 2 : 1);
    // A constant time, so nodes built in separate calls do not differ by the clock.
    out.created_at = out.updated_at = "2026-01-01T00:00:00.000Z";
    return out;
}

// A top node: no parent, kind "home", level 1.
inline OutlineNode home(std::int64_t id, std::int64_t order = 0) { return node(id, std::nullopt, order, "Home", "home", 1); }

// The ids of a node list in list order.
inline std::vector<std::int64_t> ids_of(const std::vector<OutlineNode>& nodes) {
    std::vector<std::int64_t> out;
    for (const auto& n : nodes) out.push_back(n.id);
    return out;
}

// Returns a reference into the list it was given, so that list must outlive the result and must
// not be resized meanwhile; do not pass a temporary. A missing id throws, which fails the test at
// once instead of handing out an invalid node.
inline const OutlineNode& by_id(const std::vector<OutlineNode>& nodes, std::int64_t id) {
    for (const auto& n : nodes) {
        if (n.id == id) return n;
    }
    throw std::out_of_range("no node " + std::to_string(id));
}

// Takes the nodes by value and stamps the document's id on its copies, so a caller's own list
// keeps its old document_id. Both timestamps of the document get the one value passed in.
inline OutlineDocument document_with(std::int64_t id, std::int64_t product_id, std::vector<OutlineNode> nodes,
                                     std::string created_at = "2026-01-01T00:00:00.000Z") {
    OutlineDocument document;
    document.id = id;
    document.product_id = product_id;
    document.version = 1;
    document.created_at = document.updated_at = std::move(created_at);
    for (auto& n : nodes) n.document_id = id;
    document.nodes = std::move(nodes);
    return document;
}

// The test application's state (a data root "data"), with builders for
// product and extraction rows. `database` is below the test's folder: a
// server program's own file when the state seeds its rows.
struct OutlineState {
    explicit OutlineState(const qorva::testing::TempDir& dir, const std::filesystem::path& database = "qorva.db")
        : state(qorva::testing::test_app_state(dir, {.database = database})) {}

    // A live product whose docs folder is `docs_root`.
    std::int64_t add_product(const std::filesystem::path& docs_root, const std::string& language = "en",
                             bool deleted = false, std::optional<std::string> project_root = std::nullopt) {
        db::ProductRow row;
        row.root_path = std::move(project_root);
        // The counter gives each product of this state its own name: "Product 1", then "Product
        // 2". It counts per OutlineState, so two states can use the same names.
        row.name = row.title = "Product " + std::to_string(++products_);
        row.document_language = language;
        row.docs_path = docs_root.string();
        row.project_type = "web";
        row.created_at = row.updated_at = "2026-01-01T00:00:00.000Z";
        row.deleted = deleted;
        // The returned id is the one to pass to add_run and document_with.
        return qorva::testing::insert_product_row(*state.db, row);
    }

    // Adds an extraction run of the given status. The product id is written as given, so add the
    // product first. Pass nullopt as the result for a run that has none stored.
    std::int64_t add_run(std::int64_t product_id, const std::string& status, std::optional<std::string> result,
                         std::int64_t version = 1, bool deleted = false) {
        db::ExtractionRunRow row;
        row.product_id = product_id;
        row.version = version;
        row.status = status;
        row.mode = "full";
        row.result_json = std::move(result);
        row.created_at = row.updated_at = "2026-01-01T00:00:00.000Z";
        row.deleted = deleted;
        auto change = db::RowChange<db::ExtractionRunRow>::all_set(row);
        // The change starts with every column set. The key is taken out again so that the database
        // assigns it; otherwise the row's default id would be inserted.
        change.take(db::ExtractionRunRow::table().key().name);
        auto connection = state.db->acquire();
        // insert_row returns the new key as a variant. Reading it as an integer throws if the
        // table's key is of another type.
        return std::get<std::int64_t>(db::insert_row(*connection, change));
    }

    AppState state;
    int products_ = 0;
};

}  // namespace qorva::outline::testing
