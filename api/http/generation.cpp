#include "api/http/generation.hpp"
#include "api/http/lanes.hpp"

#include "http/json_body.hpp"
#include "services/models/ai_plan.hpp"

namespace qorva {

HttpResponse create_ai_plan(const AppState& state, HttpRequest& request) {
    struct AiPlanInput {
        std::string instruction;
        std::optional<std::string> surface;
    };
    const AiPlanInput input = read_json_record(request, "AiPlanInput", [](const RecordReader& reader) {
        return AiPlanInput{reader.required<std::string>("instruction"), reader.optional<std::string>("surface")};
    });
    return json_response(plan_user_ai_request(state, input.instruction, input.surface).to_json());
}

void register_generation_routes(RouteTable& routes) { routes.post("/generation/ai-plan", create_ai_plan, {.gate = model_call_gate()}); }

}  // namespace qorva
