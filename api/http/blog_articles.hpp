// The blog article routes: "/blog/articles", "/blog/articles/page" and "/blog/articles/{id}".
#pragma once

#include "http/types.hpp"
#include "http/route_table.hpp"

namespace qorva {

// Serves both the plain listing and its "/page" alias, with filters from the query string.
HttpResponse list_blog_articles_handler(const AppState& state, HttpRequest& request);
// Answers 201 with the created article.
HttpResponse create_blog_article_handler(const AppState& state, HttpRequest& request);
HttpResponse get_blog_article_handler(const AppState& state, HttpRequest& request);
HttpResponse update_blog_article_handler(const AppState& state, HttpRequest& request);
// Answers 204 with no body once the service call returns.
HttpResponse delete_blog_article_handler(const AppState& state, HttpRequest& request);

void register_blog_articles_routes(RouteTable& routes);

}  // namespace qorva
