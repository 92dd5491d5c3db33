/*
 * Carries out the listing, reading, creation, update and soft deletion of blog articles on pooled
 * SQLite connections. The list builds one condition with bound values and uses it twice, for the
 * requested page and for the total. Creation and update pass their input through the shared
 * validation, write the row and answer with the view loaded again from the database. An update
 * also merges the sent fields with the stored ones inside a transaction. Deletion marks the row
 * and leaves it in the table.
 */
#include "services/blog_articles/blog_routes_service.hpp"

#include <array>

#include "core/text.hpp"
#include "db/blog_article.hpp"
#include "db/pool.hpp"
#include "db/row.hpp"
#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "db/sqlite.hpp"
#include "db/with_connection.hpp"

namespace qorva {
namespace {

constexpr std::uint64_t kDefaultPageSize = 20;
constexpr std::uint64_t kMaxPageSize = 100;

struct SortKey {
    std::string_view key;
    std::string_view expression;
};
// Only these texts ever reach the ORDER BY clause.
constexpr std::array<SortKey, 6> kSortKeys = {{
    {"title", "a.title COLLATE NOCASE"},
    {"status", "a.status"},
    {"product", "p.name COLLATE NOCASE"},
    {"updatedAt", "a.updated_at"},
    {"createdAt", "a.created_at"},
    {"publishedAt", "COALESCE(a.published_at, a.updated_at)"},
}};

std::string_view sort_expression(const std::optional<std::string>& key) {
    // A missing key means "updatedAt", but an empty one is a key like the others: it matches no
    // entry and is refused.
    const std::string_view wanted = key ? std::string_view(*key) : std::string_view("updatedAt");
    for (const auto& entry : kSortKeys) {
        if (entry.key == wanted) return entry.expression;
    }
    throw bad_request("blogArticle.invalidSort");
}

// The match is exact, so "DESC" in capitals is refused. The returned text is one of two literals
// and can be spliced into the statement.
std::string_view sort_direction(const std::optional<std::string>& direction) {
    if (!direction || *direction == "desc") return "DESC";
    if (*direction == "asc") return "ASC";
    throw bad_request("blogArticle.invalidSort");
}

// Reads the whole row, because update and deletion build their change from it. A soft-deleted
// article is treated like one that does not exist.
std::optional<db::BlogArticleRow> find_live_article(db::Connection& connection, std::int64_t id) {
    auto rows = db::select_rows<db::BlogArticleRow>(connection, "WHERE id = ? AND deleted = 0", {id});
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

}  // namespace

PagedList<BlogArticleView> list_blog_articles(const AppState& state, const BlogArticleListQuery& query) {
    PagedList<BlogArticleView> page;
    page.page = query.page.value_or(1) == 0 ? 1 : query.page.value_or(1);
    // A size of 0 becomes 1 and 500 becomes 100. The lower bound also keeps the division in the
    // offset calculation below from dividing by zero.
    page.page_size = std::clamp<std::uint64_t>(query.page_size.value_or(kDefaultPageSize), 1, kMaxPageSize);
    // A keyword or status of nothing but blanks becomes empty and adds no filter.
    const std::string keyword(trim_white_space(query.keyword.value_or("")));
    const std::string status(trim_white_space(query.status.value_or("")));
    if (!status.empty() && status != "published" && status != "draft") throw bad_request("blogArticle.status.invalid");
    const auto order = sort_expression(query.sort_key);
    const auto direction = sort_direction(query.sort_direction);

    // The condition uses the aliases a and p, which both statements below define. Articles of a
    // soft-deleted product are left out here, although get_blog_article still loads them by id.
    std::string where = "a.deleted = 0 AND p.deleted = 0";
    std::vector<db::DbValue> values;
    if (!keyword.empty()) {
        // The keyword is bound, never spliced; "%" and "_" in it act as LIKE wildcards.
        where += " AND (a.title LIKE ? OR a.summary LIKE ? OR a.content_markdown LIKE ?)";
        const std::string pattern = "%" + keyword + "%";
        // The keyword stands behind three placeholders, hence three copies. Values must be
        // appended in the order in which their question marks appear in the condition.
        values.insert(values.end(), {pattern, pattern, pattern});
    }
    if (!status.empty()) {
        where += " AND a.status = ?";
        values.emplace_back(status);
    }
    if (query.product_id) {
        where += " AND a.product_id = ?";
        values.emplace_back(*query.product_id);
    }

    return with_internal_errors([&] {
        auto connection = state.db->acquire();
        // Page 3 with a size of 20 gives an offset of 40. A page number whose product would not
        // fit a signed 64-bit value gets the largest such value, which lies past the last row and
        // yields an empty page.
        const std::uint64_t offset =
            (page.page - 1) > static_cast<std::uint64_t>(INT64_MAX) / page.page_size ? static_cast<std::uint64_t>(INT64_MAX)
                                                                                     : (page.page - 1) * page.page_size;
        std::string sql(kBlogArticleSelect);
        sql.append(where).append(" ORDER BY ").append(order).append(" ").append(direction);
        // The id settles the order of rows with equal sort values, such as many articles with the
        // same status. Without it, such rows could appear on two pages or on none.
        sql.append(", a.id DESC LIMIT ? OFFSET ?");
        db::Statement statement(*connection, sql);
        // The page statement gets its own copy with limit and offset added; the count has no
        // placeholders for these two and binds the filter values alone.
        auto page_values = values;
        page_values.emplace_back(static_cast<std::int64_t>(page.page_size));
        page_values.emplace_back(static_cast<std::int64_t>(offset));
        statement.bind_all(page_values);
        while (statement.step()) page.items.push_back(read_blog_article_view(statement));

        db::Statement count(*connection,
                            "SELECT COUNT(*) AS total FROM blog_article a JOIN project p ON p.id = a.product_id WHERE " +
                                where);
        count.bind_all(values);
        if (!count.step()) throw internal_error_from("count statement returned no row");
        page.total = db::detail::read_integer(count, count.column_index("total"), "total");
        return page;
    });
}

BlogArticleView get_blog_article(const AppState& state, std::int64_t id) {
    return with_internal_errors([&] {
        auto connection = state.db->acquire();
        return load_blog_article_view(*connection, id);
    });
}

BlogArticleView create_blog_article(const AppState& state, BlogArticleInput input) {
    return with_internal_errors([&] {
        auto connection = state.db->acquire();
        // The product is checked before the input, so a request with an unknown product and a
        // blank title answers "product.notFound".
        db::Statement product(*connection, "SELECT id FROM project WHERE id = ? AND deleted = 0");
        product.bind(1, input.product_id);
        if (!product.step()) throw not_found("product.notFound");
        auto valid = validate_blog_article_input(input.product_id, std::move(input.title), std::move(input.summary),
                                                 std::move(input.content_markdown), std::move(input.status));
        // One timestamp serves the creation, the update and, for a published article, the
        // publication, so the three are equal on a new row.
        const std::string now = utc_now_text();
        using R = db::BlogArticleRow;
        db::RowChange<R> row;
        // The publication date must be set before the status in this chain: it reads valid.status,
        // which the next call moves away.
        row.set(&R::product_id, valid.product_id)
            .set(&R::title, std::move(valid.title))
            .set(&R::summary, std::move(valid.summary))
            .set(&R::content_markdown, std::move(valid.content_markdown))
            .set(&R::published_at, valid.status == "published" ? std::optional<std::string>(now) : std::nullopt)
            .set(&R::status, std::move(valid.status))
            .set(&R::created_at, now)
            .set(&R::updated_at, now);
        const auto id = std::get<std::int64_t>(db::insert_row(*connection, row));
        // The view is loaded again because it holds the product name, which comes from the join
        // and not from the inserted row.
        return load_blog_article_view(*connection, id);
    });
}

BlogArticleView update_blog_article(const AppState& state, std::int64_t id, BlogArticleUpdateInput input) {
    return with_internal_errors([&] {
        auto connection = state.db->acquire();
        // The check against the editor's base and the write are one
        // transaction, so two saves cannot both pass it.
        db::Transaction transaction(*connection);
        auto stored = find_live_article(*connection, id);
        if (!stored) throw not_found("blogArticle.notFound");
        // Stored and sent values are put under the same four keys, which are also the keys read
        // back from the merged object below.
        const auto fields = [](std::string title, std::string summary, std::string content, std::string status) {
            Json out = Json::object();
            out["title"] = std::move(title);
            out["summary"] = std::move(summary);
            out["contentMarkdown"] = std::move(content);
            out["status"] = std::move(status);
            return out;
        };
        // What the writer sent is refused on its own before any merge.
        auto sent = validate_blog_article_input(stored->product_id, std::move(input.title), std::move(input.summary),
                                                std::move(input.content_markdown), std::move(input.status));
        // The sent texts arrive here already trimmed, so blanks around a title do not make it
        // differ from the stored one.
        Json merged = merge_saved_fields(
            fields(stored->title, stored->summary, stored->content_markdown, stored->status), stored->updated_at,
            fields(std::move(sent.title), std::move(sent.summary), std::move(sent.content_markdown),
                   std::move(sent.status)),
            input.base, "blogArticle.conflict");
        // The merged record is checked again, since it can combine stored and sent fields. The
        // strings are moved out of the merged object, which is not used afterwards.
        auto valid = validate_blog_article_input(
            stored->product_id, std::move(merged["title"].get_ref<std::string&>()),
            std::move(merged["summary"].get_ref<std::string&>()),
            std::move(merged["contentMarkdown"].get_ref<std::string&>()),
            std::move(merged["status"].get_ref<std::string&>()));
        // The stored updated_at was handed to the merge together with the stored fields, so the
        // new one is made with regard to it and not from the clock alone.
        const std::string now = utc_now_text_after(stored->updated_at);
        std::optional<std::string> published_at;
        // An article published on Monday and edited on Friday keeps Monday's date. Turning it into
        // a draft clears the date, and publishing it again later sets a new one.
        if (valid.status == "published") published_at = stored->published_at ? *stored->published_at : now;
        using R = db::BlogArticleRow;
        // This moves the stored row away, so everything needed from it, such as its publication
        // date, must be read before.
        auto change = db::RowChange<R>::from_row(std::move(*stored));
        change.set(&R::title, std::move(valid.title))
            .set(&R::summary, std::move(valid.summary))
            .set(&R::content_markdown, std::move(valid.content_markdown))
            .set(&R::status, std::move(valid.status))
            .set(&R::published_at, std::move(published_at))
            .set(&R::updated_at, now);
        db::update_row(*connection, change);
        // Loading happens on the same connection before the commit, so it sees the new values, and
        // a failure here leaves the commit undone.
        auto view = load_blog_article_view(*connection, id);
        transaction.commit();
        return view;
    });
}

void delete_blog_article(const AppState& state, std::int64_t id) {
    with_internal_errors([&] {
        auto connection = state.db->acquire();
        auto stored = find_live_article(*connection, id);
        if (!stored) throw not_found("blogArticle.notFound");
        using R = db::BlogArticleRow;
        auto change = db::RowChange<R>::from_row(std::move(*stored));
        // Status and publication date stay as they were. A second deletion finds no live row and
        // answers "blogArticle.notFound".
        change.set(&R::deleted, true).set(&R::updated_at, utc_now_text());
        db::update_row(*connection, change);
    });
}

}  // namespace qorva
