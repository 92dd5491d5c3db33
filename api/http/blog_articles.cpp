/*
 * Exposes listing, creating, reading, updating and deleting of blog articles. Each handler turns
 * the query, path id or body into the service's input, makes one service call and wraps the
 * outcome as JSON or an empty reply. The handlers keep no state of their own and take no gate.
 */
#include "api/http/blog_articles.hpp"

#include "http/json_body.hpp"
#include "http/query_record.hpp"
#include "services/blog_articles/blog_routes_service.hpp"

namespace qorva {
namespace {

// A repeated key or a bad number is the frame's plain-text 400.
BlogArticleListQuery read_blog_article_list_query(std::string_view raw_query) {
    // Names the keys the listing reads; a new filter must be added here as well as in the returned
    // value.
    const QueryRecord record(raw_query,
                             {"page", "pageSize", "keyword", "productId", "status", "sortKey", "sortDirection"});
    // The values are filled in by position, so their order must follow the fields of
    // BlogArticleListQuery. Swapping two text filters would still compile and filter by the wrong
    // one.
    return {record.unsigned_number("page"), record.unsigned_number("pageSize"), record.text("keyword"),
            record.signed_number("productId"), record.text("status"), record.text("sortKey"),
            record.text("sortDirection")};
}

}  // namespace

HttpResponse list_blog_articles_handler(const AppState& state, HttpRequest& request) {
    return json_response(list_blog_articles(state, read_blog_article_list_query(request.query)).to_json());
}

HttpResponse create_blog_article_handler(const AppState& state, HttpRequest& request) {
    auto input = decode_json_body(request, read_blog_article_input);
    return json_response(create_blog_article(state, std::move(input)).to_json(), 201);
}

HttpResponse get_blog_article_handler(const AppState& state, HttpRequest& request) {
    return json_response(get_blog_article(state, path_param_i64(request, "id")).to_json());
}

HttpResponse update_blog_article_handler(const AppState& state, HttpRequest& request) {
    // The id is parsed before the body, so a bad id is reported even when the body is bad too.
    const auto id = path_param_i64(request, "id");
    auto input = decode_json_body(request, read_blog_article_update_input);
    return json_response(update_blog_article(state, id, std::move(input)).to_json());
}

HttpResponse delete_blog_article_handler(const AppState& state, HttpRequest& request) {
    delete_blog_article(state, path_param_i64(request, "id"));
    return HttpResponse::empty(204);
}

void register_blog_articles_routes(RouteTable& routes) {
    routes.get("/blog/articles", list_blog_articles_handler);
    // An alias of the listing with the same handler. The literal "page" must win over {id} below,
    // whose handler needs an integer and could not read it.
    routes.get("/blog/articles/page", list_blog_articles_handler);
    routes.post("/blog/articles", create_blog_article_handler);
    routes.get("/blog/articles/{id}", get_blog_article_handler);
    routes.patch("/blog/articles/{id}", update_blog_article_handler);
    routes.del("/blog/articles/{id}", delete_blog_article_handler);
}

}  // namespace qorva
