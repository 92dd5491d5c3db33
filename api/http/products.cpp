/*
 * Handles a product's requests: listing, creation, updates of the whole record or of one section,
 * deletion, credentials and related info. A handler reads the path id, then the JSON record
 * through the matching reader, and moves the input into a service call whose view becomes the
 * response. Creation has a second step that makes the generation sessions in the product's folder
 * known before the answer is sent. The routes that need the docs folder, and creation itself, are
 * registered with gates; the others run without one.
 */
#include "api/http/products.hpp"
#include "api/http/docs_folder_gate.hpp"
#include "api/http/lanes.hpp"

#include "http/json_body.hpp"
#include "http/query_record.hpp"
#include "services/chapters/generation/recovery.hpp"
#include "services/language_alternate/site_address.hpp"
#include "services/products/create_product.hpp"
#include "services/products/credentials.hpp"
#include "services/products/delete_product.hpp"
#include "services/products/records/find_product.hpp"
#include "services/products/product_fields.hpp"
#include "services/products/records/product_list.hpp"
#include "services/products/update_product.hpp"

namespace qorva {
namespace {

// Product ids are signed 64-bit numbers taken from "{id}", so every pattern whose handler calls
// this must use that name.
std::int64_t product_id(const HttpRequest& request) { return path_param_i64(request, "id"); }

ProductInput read_product_input(const HttpRequest& request) {
    // The lambda picks the overload that takes a RecordReader. The bare name would stand for a set
    // of overloads that includes this very function, which a template parameter cannot deduce.
    return read_json_record(request, "ProductInput", [](const RecordReader& reader) { return read_product_input(reader); });
}

// A key of the record given twice, a page or page size that is not an
// unsigned decimal, or a bad escape is the frame's 400; other keys are ignored.
ProductListQuery read_product_list_query(std::string_view raw_query) {
    // Lists the keys the page route knows; a new filter has to be added here as well as read
    // below.
    const QueryRecord query(raw_query, {"page", "pageSize", "keyword", "projectType", "sortKey", "sortDirection"});
    ProductListQuery out;
    out.page = query.unsigned_number("page");
    out.page_size = query.unsigned_number("pageSize");
    out.keyword = query.text("keyword");
    out.project_type = query.text("projectType");
    out.sort_key = query.text("sortKey");
    out.sort_direction = query.text("sortDirection");
    // Sort key, direction and project type are passed on as text; nothing here checks them against
    // a set of allowed values.
    return out;
}

// Renders a missing view as JSON null, so a product with no saved credential or related info is
// not answered as an error by this step.
template <class View>
HttpResponse optional_response(const std::optional<View>& view) {
    return json_response(view ? view->to_json() : Json(nullptr));
}

}  // namespace

// Returns the whole list as a bare array with no paging, while list_products_handler answers one
// page as an object of its own.
HttpResponse list_all_products_handler(const AppState& state, HttpRequest&) {
    Json views = Json::array();
    for (const auto& view : list_all_products(state)) views.push_back(view.to_json());
    return json_response(views);
}

HttpResponse list_products_handler(const AppState& state, HttpRequest& request) {
    return json_response(list_products(state, read_product_list_query(request.query)).to_json());
}

HttpResponse create_product_handler(const AppState& state, HttpRequest& request) {
    // Creation comes first because the sessions are looked up by the id that the new product
    // receives.
    auto product = create_product(state, read_product_input(request));
    // Its folder may hold chapters of generation sessions already.
    chapters::learn_product_sessions(state, product.id);
    // The view is rendered only after the sessions are learned, so a client that has its 201 can
    // rely on that step having run.
    return json_response(product.to_json(), 201);
}

HttpResponse get_product(const AppState& state, HttpRequest& request) {
    return json_response(get_product_view(state, product_id(request)).to_json());
}

HttpResponse update_product_handler(const AppState& state, HttpRequest& request) {
    // Read ahead of the body on purpose: as two arguments of one call, the id and the record could
    // be evaluated in either order.
    const auto id = product_id(request);
    return json_response(update_product(state, id, read_product_input(request)).to_json());
}

HttpResponse delete_product_handler(const AppState& state, HttpRequest& request) {
    delete_product(state, product_id(request));
    // Nothing is left to show after a delete, so the answer has no body.
    return HttpResponse::empty(204);
}

HttpResponse update_product_name_handler(const AppState& state, HttpRequest& request) {
    const auto id = product_id(request);
    // Left non-const so that the std::move below can really move; from a const object it would
    // fall back to a copy. The section updates that follow use the same form, and the quoted name
    // must fit the record being read.
    auto input = read_json_record(request, "ProductNameInput", read_product_name_input);
    return json_response(update_product_name(state, id, std::move(input)).to_json());
}

HttpResponse update_product_profile_handler(const AppState& state, HttpRequest& request) {
    const auto id = product_id(request);
    auto input = read_json_record(request, "ProductProfileInput", read_product_profile_input);
    return json_response(update_product_profile(state, id, std::move(input)).to_json());
}

HttpResponse update_publishing_site_handler(const AppState& state, HttpRequest& request) {
    const auto id = product_id(request);
    auto input = read_json_record(request, "PublishingSiteInput", read_publishing_site_input);
    return json_response(update_publishing_site(state, id, std::move(input)).to_json());
}

HttpResponse update_publishing_preferences_handler(const AppState& state, HttpRequest& request) {
    const auto id = product_id(request);
    auto input = read_json_record(request, "PublishingPreferencesInput", read_publishing_preferences_input);
    return json_response(update_publishing_preferences(state, id, std::move(input)).to_json());
}

HttpResponse get_language_alternate_url(const AppState& state, HttpRequest& request) {
    // The address is worked out from the product's record, so the product is looked up first and
    // passed on whole instead of by id.
    const auto address = language_alternate_url(state, find_product(state, product_id(request)));
    // Without an address the answer is JSON null; with one it is the bare value, not an object
    // around it.
    return json_response(address ? Json(*address) : Json(nullptr));
}

HttpResponse get_product_credential_handler(const AppState& state, HttpRequest& request) {
    // Goes through optional_response because a product may have no credential yet, whereas saving
    // one always yields a view.
    return optional_response(get_product_credential(state, product_id(request)));
}

HttpResponse save_product_credential_handler(const AppState& state, HttpRequest& request) {
    const auto id = product_id(request);
    auto input = read_json_record(request, "CredentialInput", read_credential_input);
    return json_response(save_product_credential(state, id, std::move(input)).to_json());
}

HttpResponse get_related_info_handler(const AppState& state, HttpRequest& request) {
    return optional_response(get_related_info(state, product_id(request)));
}

HttpResponse save_related_info_handler(const AppState& state, HttpRequest& request) {
    const auto id = product_id(request);
    auto input = read_json_record(request, "RelatedInfoInput", read_related_info_input);
    // Answers the view returned by the save, so the client need not read the info again.
    return json_response(save_related_info(state, id, std::move(input)).to_json());
}

void register_products_routes(RouteTable& routes) {
    routes.get("/products", list_all_products_handler);
    // This path also has the shape of "/products/{id}"; it must reach the list handler, as
    // get_product would take "page" for the id.
    routes.get("/products/page", list_products_handler);
    // No product id exists yet at this point, so creation has a gate of its own and not the docs
    // folder gate used by the routes with an id.
    routes.post("/products", create_product_handler, {.gate = product_creation_gate()});
    routes.get("/products/{id}", get_product);
    // An update checks the docs folder it is given.
    routes.patch("/products/{id}", update_product_handler, {.gate = docs_folder_gate()});
    routes.del("/products/{id}", delete_product_handler);
    // The narrower routes from here on change one section each, with a record type of their own,
    // so a client need not send the full ProductInput.
    routes.patch("/products/{id}/name", update_product_name_handler);
    routes.patch("/products/{id}/profile", update_product_profile_handler);
    routes.put("/products/{id}/publishing-site", update_publishing_site_handler);
    routes.patch("/products/{id}/publishing-preferences", update_publishing_preferences_handler);
    // The one read here that takes the docs folder's gate; the other GET routes of this table are
    // registered without it.
    routes.get("/products/{id}/language-alternate-url", get_language_alternate_url, {.gate = docs_folder_gate()});
    routes.get("/products/{id}/credential", get_product_credential_handler);
    routes.put("/products/{id}/credential", save_product_credential_handler);
    routes.get("/products/{id}/related-info", get_related_info_handler);
    routes.put("/products/{id}/related-info", save_related_info_handler);
}

}  // namespace qorva
