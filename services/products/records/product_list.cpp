/*
 * Serves two lists of products that are not deleted: one with every row, and one page by page with
 * keyword, type and sort choices. For a page, the request is first checked and normalised, then a
 * WHERE text with placeholders is built together with its values, and two statements run on one
 * connection, the page itself and its total. Result rows are read by column name into views, under
 * the same value rules that turn whole product rows into views. Request text reaches SQL as bound
 * values, or as a choice among fixed texts.
 */
#include "services/products/records/product_list.hpp"

#include <array>
#include <limits>

#include "core/text.hpp"
#include "db/pool.hpp"
#include "db/row.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"
#include "db/with_connection.hpp"

namespace qorva {
namespace {

// Used when the request names no size; an explicit size is clamped to 1 through kMaxPageSize
// instead.
constexpr std::uint64_t kDefaultPageSize = 20;
constexpr std::uint64_t kMaxPageSize = 100;

// `key` is what the request sends, `expression` the SQL it stands for; the expressions rely on the
// alias `p` from the page statement.
struct SortKey {
    std::string_view key;
    std::string_view expression;
};
// Only these texts ever reach the ORDER BY clause.
constexpr std::array<SortKey, 7> kSortKeys = {{
    {"name", "p.name COLLATE NOCASE"},
    {"title", "p.title COLLATE NOCASE"},
    {"accessUrl", "p.access_url COLLATE NOCASE"},
    {"rootPath", "p.root_path COLLATE NOCASE"},
    {"projectType", "p.project_type"},
    {"environment", "p.environment"},
    {"documentLanguage", "p.document_language"},
}};

// Ends in an open WHERE, so the filter text appended to it must never be empty. The names here
// must cover those read_product_list_row asks for, while their order is free because columns are
// looked up by name.
constexpr std::string_view kPageColumns =
    "SELECT p.id, p.public_id, p.name, p.title, p.access_url, p.environment, p.document_language, p.root_path, "
    "p.project_type, p.last_package_id, p.document_template, p.document_theme, p.icon_data_url, p.homepage_url, "
    "p.publishing_site_id, p.published_site_id, p.has_website, p.language_alternate_url, p.created_at, p.is_default "
    "FROM project p WHERE ";

// Reads the named result column of the page statement.
class ListRow {
public:
    // Keeps a reference, so the statement must outlive this reader; the values are those of the
    // row it currently stands on.
    explicit ListRow(const db::Statement& statement) : statement_(statement) {}

    // The stored type is tested before the value is read, so null becomes an empty optional and
    // only a value of another kind reaches read_text.
    std::optional<std::string> optional_text(std::string_view column) const {
        const int index = index_of(column);
        if (statement_.column_type(index) == db::StoredType::Null) return std::nullopt;
        return db::detail::read_text(statement_, index, column);
    }
    // For columns that must hold a value: null is an error naming the column, not an empty string.
    std::string text(std::string_view column) const {
        auto value = optional_text(column);
        if (!value) db::detail::throw_unexpected_null(column);
        return std::move(*value);
    }
    std::optional<std::int64_t> optional_integer(std::string_view column) const {
        const int index = index_of(column);
        if (statement_.column_type(index) == db::StoredType::Null) return std::nullopt;
        return db::detail::read_integer(statement_, index, column);
    }
    std::int64_t integer(std::string_view column) const {
        auto value = optional_integer(column);
        if (!value) db::detail::throw_unexpected_null(column);
        return *value;
    }
    // Any nonzero integer counts as true; null throws, as in integer().
    bool flag(std::string_view column) const { return integer(column) != 0; }

private:
    // A negative index means the statement has no such column, and it must not reach column_type.
    int index_of(std::string_view column) const {
        const int index = statement_.column_index(column);
        if (index < 0) db::detail::throw_column_not_found(column);
        return index;
    }
    const db::Statement& statement_;
};

}  // namespace

std::vector<ProductView> list_all_products(const AppState& state) {
    return with_internal_errors([&] {
        auto connection = state.db->acquire();
        auto rows = db::select_rows<db::ProductRow>(*connection, "WHERE deleted = 0 ORDER BY name ASC, id ASC");
        std::vector<ProductView> views;
        views.reserve(rows.size());
        // Each row is moved into its view, so `rows` holds only emptied texts afterwards.
        for (auto& row : rows) views.push_back(product_view_from_model(std::move(row)));
        return views;
    });
}

// The base condition is present even with no filters, which lets each further one start with "
// AND". Values are appended in the order of their placeholders: keyword "shop" with type Web gives
// "%shop%" four times, then "web", for five question marks.
ProductListFilter build_product_list_filter(std::string_view keyword, std::optional<ProjectType> project_type) {
    ProductListFilter filter{"p.deleted = 0", {}};
    if (!keyword.empty()) {
        // The keyword keeps its LIKE meaning: "%" and "_" inside it are wildcards.
        filter.where += " AND (p.name LIKE ? OR p.title LIKE ? OR p.access_url LIKE ? OR p.root_path LIKE ?)";
        const std::string pattern = "%" + std::string(keyword) + "%";
        for (int i = 0; i < 4; ++i) filter.values.emplace_back(pattern);
    }
    if (project_type) {
        filter.where += " AND p.project_type = ?";
        filter.values.emplace_back(std::string(project_type_text(*project_type)));
    }
    return filter;
}

// The statement must already stand on a row, that is, step() has just returned true.
ProductView read_product_list_row(const db::Statement& statement) {
    const ListRow row(statement);
    ProductView view;
    view.id = row.integer("id");
    view.public_id = row.optional_text("public_id");
    view.name = row.text("name");
    view.title = row.text("title");
    view.access_url = row.text("access_url");
    view.environment = row.text("environment");
    view.document_language = row.text("document_language");
    view.root_path = row.optional_text("root_path");
    // A stored type that cannot be recognised shows as Web, so one odd row does not fail the whole
    // page.
    view.project_type = parse_project_type(row.text("project_type")).value_or(ProjectType::Web);
    view.document_template = document_template_or_default(row.text("document_template"));
    view.document_theme = default_docs_theme(row.text("document_theme"));
    view.last_package_id = row.optional_integer("last_package_id");
    view.icon_data_url = row.optional_text("icon_data_url");
    view.homepage_url = row.optional_text("homepage_url");
    view.publishing_site_id = row.optional_text("publishing_site_id");
    view.published_site_id = row.optional_text("published_site_id");
    view.language_alternate_url = row.optional_text("language_alternate_url");
    view.has_website = row.flag("has_website");
    view.created_at = row.text("created_at");
    view.is_default = row.flag("is_default");
    return view;
}

PagedList<ProductView> list_products(const AppState& state, const ProductListQuery& query) {
    PagedList<ProductView> page;
    // Pages count from 1, and both a missing page and page 0 mean the first. This also keeps
    // `page.page - 1` below from wrapping around.
    page.page = query.page.value_or(1) == 0 ? 1 : query.page.value_or(1);
    // A size of 0 becomes 1 and 500 becomes 100; the lower bound also keeps the division for the
    // offset away from zero.
    page.page_size = std::clamp<std::uint64_t>(query.page_size.value_or(kDefaultPageSize), 1, kMaxPageSize);
    const std::string keyword(query.keyword ? trim_white_space(*query.keyword) : std::string_view{});

    std::optional<ProjectType> project_type;
    // A blank type means no type filter, while text that names no known type is refused with a
    // 400.
    if (query.project_type && !trim_white_space(*query.project_type).empty()) {
        project_type = parse_project_type(*query.project_type);
        if (!project_type) throw bad_request("product.invalidProjectType").with_field("projectType");
    }
    const std::string sort_key = query.sort_key.value_or("name");
    // Keys are compared exactly, so "rootPath" is accepted and "rootpath" is refused.
    const auto sort = std::find_if(kSortKeys.begin(), kSortKeys.end(), [&](const SortKey& k) { return k.key == sort_key; });
    if (sort == kSortKeys.end()) throw bad_request("product.invalidSort");
    const std::string direction = query.sort_direction.value_or("asc");
    if (direction != "asc" && direction != "desc") throw bad_request("product.invalidSort");

    // Pages far past the end still answer (empty): the offset saturates.
    const std::uint64_t skipped = page.page - 1;
    // Both numbers are bound as signed 64-bit integers, so the offset may not exceed that type's
    // maximum.
    const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Dividing first avoids an overflowing product. Page 3 of size 20 skips 2 pages and starts at
    // offset 40.
    const std::uint64_t offset = skipped > limit / page.page_size ? limit : skipped * page.page_size;

    return with_internal_errors([&] {
        auto connection = state.db->acquire();
        auto filter = build_product_list_filter(keyword, project_type);
        std::string sql(kPageColumns);
        // The id comes last in the order so that rows with equal sort values keep a fixed sequence
        // and do not move between pages.
        sql.append(filter.where)
            .append(" ORDER BY ")
            .append(sort->expression)
            .append(direction == "asc" ? " ASC" : " DESC")
            .append(", p.id ASC LIMIT ? OFFSET ?");
        // Limit and offset go after the filter's values because their placeholders come last in
        // the text.
        filter.values.emplace_back(static_cast<std::int64_t>(page.page_size));
        filter.values.emplace_back(static_cast<std::int64_t>(offset));
        db::Statement statement(*connection, sql);
        statement.bind_all(filter.values);
        while (statement.step()) page.items.push_back(read_product_list_row(statement));

        // Built afresh because `filter.values` now also holds the limit and offset, for which the
        // count has no placeholders.
        const auto count_filter = build_product_list_filter(keyword, project_type);
        db::Statement count(*connection, "SELECT COUNT(*) AS total FROM project p WHERE " + count_filter.where);
        count.bind_all(count_filter.values);
        if (!count.step()) throw std::runtime_error("product count returned no row");
        page.total = ListRow(count).integer("total");
        // `page` belongs to the enclosing function and is captured by reference, so without the
        // move it would be copied.
        return std::move(page);
    });
}

}  // namespace qorva
