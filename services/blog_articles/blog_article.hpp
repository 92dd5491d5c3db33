// Blog articles of a product: the two request records, their validation,
// the answer record of one article and its loader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/saved_fields.hpp"

namespace qorva {

struct AppState;
class RecordReader;
namespace db {
class Connection;
class Statement;
}  // namespace db

struct BlogArticleInput {
    std::int64_t product_id = 0;
    std::string title;
    std::string summary;
    std::string content_markdown;
    std::string status;
};

struct BlogArticleUpdateInput {
    std::string title;
    std::string summary;
    std::string content_markdown;
    std::string status;
    SaveBase base;  // the article's view the editor loaded
};

struct ValidatedBlogArticle {
    std::int64_t product_id = 0;
    std::string title;
    std::string summary;
    std::string content_markdown;
    std::string status;  // "draft" or "published"
};

struct BlogArticleView {
    std::int64_t id = 0;
    std::int64_t product_id = 0;
    std::string product_name;
    std::string title;
    std::string summary;
    std::string content_markdown;
    std::string status;
    std::optional<std::string> published_at;
    std::string created_at;
    std::string updated_at;

    Json to_json() const;
};

// The bodies as an object (any member order) or as an array of the values
// in record order. Throws JsonShapeError.
BlogArticleInput read_blog_article_input(const Json& body);
BlogArticleUpdateInput read_blog_article_update_input(const Json& body);

// Trims title, summary and status and checks the limits, in that order.
// Throws ApiError 400 with the member as field.
ValidatedBlogArticle validate_blog_article_input(std::int64_t product_id, std::string title, std::string summary,
                                                 std::string content_markdown, std::string status);

// The live article with `id` (its product may be soft-deleted); 404
// "blogArticle.notFound". Database failures pass as they are.
BlogArticleView load_blog_article_view(db::Connection& connection, std::int64_t id);

// The select list of one article view, up to and including "WHERE ".
inline constexpr std::string_view kBlogArticleSelect =
    "SELECT a.id, a.product_id, p.name AS product_name, a.title, a.summary, a.content_markdown, a.status, "
    "a.published_at, a.created_at, a.updated_at FROM blog_article a JOIN project p ON p.id = a.product_id WHERE ";
// One result row of kBlogArticleSelect, read by column name.
BlogArticleView read_blog_article_view(const db::Statement& statement);

}  // namespace qorva
