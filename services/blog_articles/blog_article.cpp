/*
 * Turns blog article request bodies into records, checks them, and turns database rows into the
 * view that is sent back. A body goes through one of the two readers, which check its shape, and
 * then through the validation, which checks the values. On the way out, a row of the article
 * select is read by column name into a view, and the view writes itself as JSON. The small column
 * helpers decide how a missing column or a NULL is treated.
 */
#include "services/blog_articles/blog_article.hpp"

#include "db/row.hpp"
#include "core/error.hpp"
#include "core/view_json.hpp"
#include "core/text.hpp"

namespace qorva {
namespace {

// These limits are compared with text::scalar_count, not with the byte length, so a title of 200
// Chinese characters passes although it takes about 600 bytes in UTF-8.
constexpr std::size_t kTitleMaxChars = 200;
constexpr std::size_t kSummaryMaxChars = 2000;
constexpr std::size_t kContentMaxChars = 2'000'000;

// The array form must hold exactly the record's values.
void check_array_length(const Json& body, std::size_t expected, std::string_view record) {
    // This check has to come before the elements are read by index. Arrays that are too long are
    // refused as well as those that are too short.
    if (body.size() != expected) {
        detail::throw_shape("", "invalid length " + std::to_string(body.size()) + ", expected struct " +
                                    std::string(record) + " with " + std::to_string(expected) + " elements");
    }
}

std::string text_at(const Json& body, std::size_t index) {
    return json_value_as<std::string>(body[index], "[" + std::to_string(index) + "]");
}

int column(const db::Statement& statement, std::string_view name) {
    const int index = statement.column_index(name);
    // A negative index means that the result has no such column, so the name is reported here
    // instead of the index reaching the read calls.
    if (index < 0) db::detail::throw_column_not_found(name);
    return index;
}

std::int64_t integer(const db::Statement& statement, std::string_view name) {
    return db::detail::read_integer(statement, column(statement, name), name);
}

std::string text_column(const db::Statement& statement, std::string_view name) {
    const int index = column(statement, name);
    // A NULL in a mandatory text column is an error and is not turned into an empty text.
    if (statement.column_type(index) == db::StoredType::Null) db::detail::throw_unexpected_null(name);
    return db::detail::read_text(statement, index, name);
}

std::optional<std::string> optional_text(const db::Statement& statement, std::string_view name) {
    const int index = column(statement, name);
    // NULL is a legal value here: published_at has none while an article is a draft.
    if (statement.column_type(index) == db::StoredType::Null) return std::nullopt;
    return db::detail::read_text(statement, index, name);
}

}  // namespace

Json BlogArticleView::to_json() const {
    Json out = Json::object();
    out["id"] = id;
    out["productId"] = product_id;
    out["productName"] = product_name;
    out["title"] = title;
    out["summary"] = summary;
    out["contentMarkdown"] = content_markdown;
    out["status"] = status;
    out["publishedAt"] = nullable(published_at);
    out["createdAt"] = created_at;
    out["updatedAt"] = updated_at;
    return out;
}

BlogArticleInput read_blog_article_input(const Json& body) {
    if (body.is_array()) {
        check_array_length(body, 5, "BlogArticleInput");
        // The braces are evaluated from left to right, so when several elements have the wrong
        // type the leftmost one is reported.
        return {json_value_as<std::int64_t>(body[0], "[0]"), text_at(body, 1), text_at(body, 2), text_at(body, 3),
                text_at(body, 4)};
    }
    const RecordReader reader(body, "BlogArticleInput");
    return {reader.required<std::int64_t>("productId"), reader.required<std::string>("title"),
            reader.required<std::string>("summary"), reader.required<std::string>("contentMarkdown"),
            reader.required<std::string>("status")};
}

// Reads four values where creation reads five: an update names no product, because the article
// stays with the one it has.
BlogArticleUpdateInput read_blog_article_update_input(const Json& body) {
    if (body.is_array()) {
        check_array_length(body, 4, "BlogArticleUpdateInput");
        // The array form names no version: written as sent, as before versions were kept.
        return {text_at(body, 0), text_at(body, 1), text_at(body, 2), text_at(body, 3), SaveBase::unchecked()};
    }
    const RecordReader reader(body, "BlogArticleUpdateInput");
    return {reader.required<std::string>("title"), reader.required<std::string>("summary"),
            reader.required<std::string>("contentMarkdown"), reader.required<std::string>("status"),
            read_save_base(reader)};
}

ValidatedBlogArticle validate_blog_article_input(std::int64_t product_id, std::string title, std::string summary,
                                                 std::string content_markdown, std::string status) {
    // The trimmed views point into the by-value parameters, so these must stay unchanged until the
    // copies are made in the return statement.
    const std::string_view trimmed_title = trim_white_space(title);
    if (trimmed_title.empty()) throw bad_request("blogArticle.title.required").with_field("title");
    if (text::scalar_count(trimmed_title) > kTitleMaxChars) {
        throw bad_request("blogArticle.title.tooLong").with_field("title");
    }
    const std::string_view trimmed_summary = trim_white_space(summary);
    // An empty summary passes, unlike an empty title.
    if (text::scalar_count(trimmed_summary) > kSummaryMaxChars) {
        throw bad_request("blogArticle.summary.tooLong").with_field("summary");
    }
    // The content is measured and kept untrimmed, since leading blanks carry meaning in Markdown,
    // for example in an indented code block.
    if (text::scalar_count(content_markdown) > kContentMaxChars) {
        throw bad_request("blogArticle.content.tooLong").with_field("contentMarkdown");
    }
    const std::string_view trimmed_status = trim_white_space(status);
    // The comparison is exact after trimming: " draft " is accepted and stored as "draft", while
    // "Draft" is refused.
    if (trimmed_status != "draft" && trimmed_status != "published") {
        throw bad_request("blogArticle.status.invalid").with_field("status");
    }
    return {product_id, std::string(trimmed_title), std::string(trimmed_summary), std::move(content_markdown),
            std::string(trimmed_status)};
}

// Columns are found by name, so their order in the select list is free, but the order of the
// values here must follow the fields of BlogArticleView.
BlogArticleView read_blog_article_view(const db::Statement& statement) {
    return {integer(statement, "id"),
            integer(statement, "product_id"),
            text_column(statement, "product_name"),
            text_column(statement, "title"),
            text_column(statement, "summary"),
            text_column(statement, "content_markdown"),
            text_column(statement, "status"),
            optional_text(statement, "published_at"),
            text_column(statement, "created_at"),
            text_column(statement, "updated_at")};
}

BlogArticleView load_blog_article_view(db::Connection& connection, std::int64_t id) {
    std::string sql(kBlogArticleSelect);
    // The select text ends with "WHERE ", so the condition is appended directly. The inner join
    // still needs the article's project row to exist; without it the article counts as not found.
    sql.append("a.id = ? AND a.deleted = 0");
    db::Statement statement(connection, sql);
    statement.bind(1, id);
    if (!statement.step()) throw not_found("blogArticle.notFound");
    return read_blog_article_view(statement);
}

}  // namespace qorva
