/*
 * Tries out typed model settings by sending one small request and timing it. The settings are
 * trimmed and checked, gaps are filled from the stored multimodal default if there is one, and the
 * result becomes a temporary configuration that is not saved. The call counts as passed only when
 * output text can be found in the answer. A failed call is reported as "model.testFailed" with its
 * detail.
 */
#include "services/models/model_test.hpp"

#include <chrono>

#include "core/error.hpp"
#include "services/llm/llm_client.hpp"
#include "services/llm/outbound_http.hpp"
#include "services/models/model_configs.hpp"
#include "core/text.hpp"

namespace qorva {

ModelTestInput read_model_test_input(const RecordReader& reader) {
    ModelTestInput input;
    input.provider = reader.required<std::string>("provider");
    input.base_url = reader.required<std::string>("baseUrl");
    input.model = reader.required<std::string>("model");
    if (const Json* options = reader.find("requestOptions")) input.request_options = nlohmann::json(*options);
    input.api_key = reader.optional<std::string>("apiKey");
    input.api_key_env = reader.optional<std::string>("apiKeyEnv");
    return input;
}

// Takes the first usable source in the order typed key, environment variable, stored default. A
// blank key or variable counts as not given and falls through to the next, and with none left the
// result is an empty string.
std::string resolve_test_api_key(const std::optional<std::string>& api_key,
                                 const std::optional<std::string>& api_key_env,
                                 const std::optional<ModelConfig>& stored_default) {
    if (api_key) {
        const std::string_view key = trim_white_space(*api_key);
        if (!key.empty()) return std::string(key);
    }
    if (api_key_env) {
        const std::string name(trim_white_space(*api_key_env));
        if (!name.empty()) {
            const auto value = read_env_text(name);
            if (value && !trim_white_space(*value).empty()) return *value;
        }
    }
    if (stored_default) return stored_default->api_key;
    return {};
}

// Prefers the top-level output_text and otherwise collects the text parts under output. Elements
// of an unexpected shape are skipped, so one odd entry does not discard the rest.
std::optional<std::string> extract_output_text(const nlohmann::json& answer) {
    if (!answer.is_object()) return std::nullopt;
    if (const auto text = answer.find("output_text"); text != answer.end() && text->is_string()) {
        const std::string_view trimmed = trim_white_space(text->get_ref<const std::string&>());
        // A blank output_text is not final; the search goes on in output.
        if (!trimmed.empty()) return std::string(trimmed);
    }
    const auto output = answer.find("output");
    if (output == answer.end() || !output->is_array()) return std::nullopt;
    std::string joined;
    for (const auto& element : *output) {
        if (!element.is_object()) continue;
        const auto content = element.find("content");
        if (content == element.end() || !content->is_array()) continue;
        for (const auto& part : *content) {
            if (part.is_object()) {
                if (const auto text = part.find("text"); text != part.end() && text->is_string()) {
                    // Parts are joined without a separator, since they are pieces of one text: "O"
                    // and "K" give "OK".
                    joined += text->get_ref<const std::string&>();
                }
            } else if (part.is_string()) {
                joined += part.get_ref<const std::string&>();
            }
        }
    }
    if (trim_white_space(joined).empty()) return std::nullopt;
    return joined;
}

Json test_model_connection(const AppState& state, const ModelTestInput& input) {
    // Trailing slashes are dropped as well, so "host/v1//" becomes "host/v1". An address made of
    // slashes alone ends up empty and is refused below.
    std::string_view base_url = trim_white_space(input.base_url);
    while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
    const std::string model(trim_white_space(input.model));
    if (model.empty() || base_url.empty()) throw bad_request("model.configRequired");

    nlohmann::json options = nlohmann::json::object();
    // A JSON null is treated like omitted options; any other value that is not an object is
    // refused.
    if (input.request_options && !input.request_options->is_null()) {
        if (!input.request_options->is_object()) throw bad_request("model.requestOptionsInvalid");
        options = *input.request_options;
    }

    std::optional<ModelConfig> stored_default;
    try {
        stored_default = find_default_model(state, "multimodal");
    } catch (const std::exception&) {
        // the test works on the typed values alone
    }

    ModelConfig config;
    // Without a stored default the test still runs, with id 0 and multimodal input assumed.
    config.id = stored_default ? stored_default->id : 0;
    config.name = "连接测试";
    config.provider = std::string(trim_white_space(input.provider));
    if (config.provider.empty()) config.provider = "openai-compatible";
    config.model = model;
    config.model_type = "multimodal";
    config.api_key = resolve_test_api_key(input.api_key, input.api_key_env, stored_default);
    config.base_url = std::string(base_url);
    config.request_options = std::move(options);
    config.use_multimodal = stored_default ? stored_default->use_multimodal : true;

    // A key-less test of a provider elsewhere is refused like every other call.
    if (model_key_missing(config)) throw bad_request("model.apiKeyRequired");
    if (!state.http) throw internal_error_from("outbound HTTP client is not available");
    // The steady clock is not moved by changes to the system time. Timing starts after the default
    // lookup, so the latency leaves database work out.
    const auto started = std::chrono::steady_clock::now();
    try {
        const nlohmann::json body = build_responses_request_body(config, "Reply with OK.");
        const nlohmann::json answer = send_llm_request(*state.http, config, "responses", "responses", body);
        // Thrown inside the try block so that an answer without text is reported in the same way
        // as a failed request.
        if (!extract_output_text(answer)) throw LlmError::invalid_response("missing output text");
    } catch (const LlmError& failure) {
        throw bad_request_with_detail("model.testFailed", failure.what());
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);

    Json result = Json::object();
    result["ok"] = true;
    result["model"] = model;
    result["latencyMs"] = static_cast<std::uint64_t>(elapsed.count());
    result["detail"] = "Responses API 连接成功";
    return result;
}

}  // namespace qorva
