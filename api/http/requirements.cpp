#include "api/http/requirements.hpp"
#include "api/http/docs_folder_gate.hpp"

#include "http/json_body.hpp"
#include "http/query_record.hpp"
#include "services/requirements/requirement_list.hpp"

namespace qorva {
namespace {

// A repeated key or a bad number is the frame's plain-text 400.
RequirementListQuery read_requirement_list_query(std::string_view raw_query) {
    const QueryRecord record(raw_query, {"page", "pageSize", "keyword", "ids", "scope"});
    return {record.unsigned_number("page"), record.unsigned_number("pageSize"), record.text("keyword"),
            record.text("ids"), record.text("scope")};
}

}  // namespace

HttpResponse list_product_requirements_handler(const AppState& state, HttpRequest& request) {
    const auto id = path_param_i64(request, "id");
    const auto query = read_requirement_list_query(request.query);
    return json_response(list_product_requirements(state, id, query).to_json());
}

void register_requirements_routes(RouteTable& routes) {
    // The requirements are read from the product's project folder.
    routes.get("/products/{id}/requirements", list_product_requirements_handler, {.gate = project_folder_gate()});
}

}  // namespace qorva
