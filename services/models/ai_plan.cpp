/*
 * Asks the default multimodal model whether an instruction needs the quick or the deep mode, and
 * falls back to the quick plan when no usable answer comes in time. A user request is trimmed,
 * then handed to a worker thread that renders the prompt, calls the model and parses the reply.
 * The worker passes its plan or its exception back through a promise, while the caller waits up to
 * the limit. Classification errors are logged and replaced there, so of these steps only the check
 * for an empty instruction reports an error to the user.
 */
#include "services/models/ai_plan.hpp"

#include <future>
#include <system_error>
#include <memory>
#include <thread>

#include "core/error.hpp"
#include "core/log.hpp"
#include "services/llm/chat.hpp"
#include "services/llm/json_answer.hpp"
#include "services/llm/llm_client.hpp"
#include "services/llm/outbound_http.hpp"
#include "services/llm/prompt_template.hpp"
#include "core/text.hpp"
#include "services/models/model_configs.hpp"

namespace qorva {
namespace {

constexpr const char* kLogTarget = "qorva::services::ai_plan";

constexpr std::string_view kSystemText = "你是 Qorva 写作助手的请求分类器。只输出一个 JSON 对象，不要解释。\n";

constexpr std::string_view kUserTemplate =
    "{{SURFACE_HINT}}\n"
    "判断下面这条用户指令，输出 JSON：\n"
    "{\"mode\":\"quick\"或\"deep\",\"mocks\":true或false}\n"
    "mode 规则：需要读取项目资料、源码、路由、接口、配置、规格，或需要查看、截图、模拟页面才能完成时用 deep；"
    "只基于当前内容改写、润色、扩写、精简或调整文字结构时用 quick。\n"
    "mocks 规则：只有用户明确说出“模拟”“mock”“假数据”或“虚拟数据”，并且目的是替换页面真实数据以便截图或演示时，"
    "才为 true；否则一律 false。\n"
    "用户指令：\n"
    "{{INSTRUCTION}}\n";

// Only "website" selects the site page hint; every other value, such as "authoring" or an empty
// string, counts as article text.
std::string_view surface_hint(std::string_view surface) {
    return trim_white_space(surface) == "website" ? "场景：编辑站点页面。" : "场景：编辑文章正文。";
}

void warn(const char* message, std::string_view code) {
    logger(kLogTarget)->warn("{} code={} description={}", message, code, message_from_code(code));
}

}  // namespace

Json AiPlan::to_json() const {
    Json value = Json::object();
    value["mode"] = mode;
    value["mocks"] = mocks;
    return value;
}

AiPlan default_ai_plan() { return AiPlan{"quick", false}; }

// Tolerant about form and strict about meaning: {"mode":" DEEP ","mocks":"true"} gives deep
// without mocks, because the mode is trimmed and lowered but mocks must be a real boolean. An
// unknown or missing mode rejects the whole answer, which the caller turns into the default plan.
std::optional<AiPlan> parse_ai_plan_answer(std::string_view answer) {
    Json value;
    try {
        value = parse_model_json_object(answer);
    } catch (const JsonAnswerError&) {
        return std::nullopt;
    }
    if (!value.is_object()) return std::nullopt;
    const auto mode = value.find("mode");
    if (mode == value.end() || !mode->is_string()) return std::nullopt;
    const std::string normalised = text::ascii_lower(trim_white_space(mode->get_ref<const std::string&>()));
    if (normalised != "deep" && normalised != "quick") return std::nullopt;
    const auto mocks = value.find("mocks");
    return AiPlan{normalised, mocks != value.end() && mocks->is_boolean() && mocks->get<bool>()};
}

AiPlan classify_ai_request(const AppState& state, std::string_view instruction, std::string_view surface,
                           std::stop_token stop) {
    const ModelConfig config = load_default_model(state, "multimodal");
    const std::string prompt = render_prompt_template(
        kUserTemplate, {{"SURFACE_HINT", std::string(surface_hint(surface))}, {"INSTRUCTION", std::string(instruction)}});

    LlmChatRequest request;
    request.messages.push_back(llm_system_message(std::string(kSystemText)));
    request.messages.push_back(llm_user_message({LlmTextPart{prompt}}));
    // Zero temperature keeps the classification of the same instruction as repeatable as the model
    // allows.
    request.temperature = 0.0;

    if (!state.http) throw internal_error_from("outbound HTTP client is not available");
    LlmChatCompletion completion;
    // `stop` is moved into the request below, so this copy is what the catch block can still ask
    // whether the caller gave up.
    const std::stop_token abandoned = stop;
    try {
        completion = request_chat_completion(*state.http, config, request, std::move(stop));
    } catch (const LlmError& failure) {
        // An abandoned classification has already been answered and logged.
        if (abandoned.stop_requested()) throw;
        throw bad_gateway_with_detail("chat.planFailed", failure.what());
    }
    // A reply that arrives but cannot be used is not an error here; only a failed call throws.
    return parse_ai_plan_answer(completion.content).value_or(default_ai_plan());
}

AiPlan plan_ai_request(const AppState& state, std::string_view instruction, std::string_view surface,
                       std::chrono::milliseconds limit) {
    // The classification runs on its own thread so that it can be abandoned
    // at the limit; the stop request makes its model request give up at once,
    // and the thread is joined, so nothing of it outlives the request.
    auto promise = std::make_shared<std::promise<AiPlan>>();
    std::future<AiPlan> result = promise->get_future();
    std::jthread worker;
    try {
        // The strings are copied into the thread, while `state` is held by reference, which relies
        // on the join before this function returns.
        worker = std::jthread([&state, instruction = std::string(instruction), surface = std::string(surface),
                               promise](std::stop_token token) {
            try {
                promise->set_value(classify_ai_request(state, instruction, surface, std::move(token)));
            } catch (...) {
                // An exception leaving a thread's function ends the process, so each one is
                // carried over to result.get() instead.
                promise->set_exception(std::current_exception());
            }
        });
    } catch (const std::system_error&) {
        warn("ai plan classification failed", "internal.error");
        return default_ai_plan();
    }

    // On a timeout the stop request goes out first; returning then destroys the jthread, which
    // waits for the worker to end. A result that still arrives in the promise is dropped.
    if (result.wait_for(limit) != std::future_status::ready) {
        worker.request_stop();
        warn("ai plan classification timed out", "plan.classificationTimeout");
        return default_ai_plan();
    }
    try {
        return result.get();
    } catch (...) {
        warn("ai plan classification failed", error_from_exception(std::current_exception()).code());
        return default_ai_plan();
    }
}

AiPlan plan_user_ai_request(const AppState& state, std::string_view instruction,
                            const std::optional<std::string>& surface) {
    const std::string_view trimmed = trim_white_space(instruction);
    if (trimmed.empty()) throw bad_request("chat.instructionRequired");
    // value_or makes a temporary string that lives until this call returns, which is enough
    // because plan_ai_request waits for its worker. A surface that is present but empty is passed
    // on as it is.
    return plan_ai_request(state, trimmed, surface.value_or("authoring"));
}

}  // namespace qorva
