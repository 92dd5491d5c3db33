/*
 * Sends one JSON request to a model provider and sorts whatever happens into either a parsed
 * answer or an LlmError of a fixed kind. send_llm_request checks the configuration, records the
 * request, sends it under time limits, records the result and only then judges the status. Callers
 * build the body beforehand, with merge_request_options adding the configured extras, and may pass
 * a caught error to llm_error_to_api_error to get the answer for their own client. Records go to
 * two channels: llm holds the bodies, outbound only their sizes.
 */
#include "services/llm/llm_client.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "core/channel_log.hpp"
#include "core/json.hpp"
#include "services/llm/billing.hpp"
#include "services/llm/outbound_http.hpp"
#include "core/text.hpp"

namespace qorva {
namespace {

constexpr std::size_t kStatusTextLimit = 500;
// Applies only to an answer that is not JSON; a JSON answer is recorded whole.
constexpr std::size_t kLoggedAnswerLimit = 20'000;
constexpr std::string_view kInlineImagePrefix = "data:image/";

void write_record(LogChannel channel, std::string_view event, nlohmann::json fields) {
    try {
        write_channel_log(channel, event, Json(std::move(fields)));
    } catch (...) {
        // a record that cannot be written never changes the call's result
    }
}

// The floor of 0 keeps a negative count from turning into a huge unsigned number.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
    const auto elapsed = std::chrono::steady_clock::now() - since;
    return static_cast<std::uint64_t>(std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
}

// Leaves exactly one slash at the joint: "host/v1//" and "chat/completions" give
// "host/v1/chat/completions".
std::string join_url(std::string_view base_url, std::string_view path) {
    std::string_view base = trim_white_space(base_url);
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    std::string url(base);
    url.push_back('/');
    url.append(path);
    return url;
}

}  // namespace

// The display text is put together once, here, so a new kind needs its own case or its text stays
// empty. The status number appears only for the Status kind; the other factories pass 0.
LlmError::LlmError(LlmErrorKind kind, std::string text, std::uint16_t status)
    : kind_(kind), text_(std::move(text)), status_(status) {
    switch (kind_) {
        case LlmErrorKind::NotConfigured: display_ = "model endpoint is not configured"; break;
        case LlmErrorKind::Request: display_ = "model request failed: " + text_; break;
        case LlmErrorKind::Unauthorized: display_ = "model rejected the API key"; break;
        case LlmErrorKind::BillingRequired: display_ = "model provider billing is required"; break;
        case LlmErrorKind::Status: display_ = "model returned HTTP " + std::to_string(status_) + ": " + text_; break;
        case LlmErrorKind::InvalidResponse: display_ = "model response is invalid: " + text_; break;
        case LlmErrorKind::ApiKeyRequired: display_ = "model API key is required"; break;
        case LlmErrorKind::NotAnswering: display_ = "model provider did not answer: " + text_; break;
    }
}

LlmError LlmError::not_configured() { return LlmError(LlmErrorKind::NotConfigured, {}, 0); }
LlmError LlmError::request(std::string transport_text) {
    return LlmError(LlmErrorKind::Request, std::move(transport_text), 0);
}
LlmError LlmError::unauthorized() { return LlmError(LlmErrorKind::Unauthorized, {}, 0); }
LlmError LlmError::billing_required() { return LlmError(LlmErrorKind::BillingRequired, {}, 0); }
// The answer is cut before it is stored, so a long error page does not travel on in the error's
// text.
LlmError LlmError::status(std::uint16_t status, std::string_view answer_text) {
    return LlmError(LlmErrorKind::Status, std::string(text::scalar_prefix(answer_text, kStatusTextLimit)), status);
}
LlmError LlmError::invalid_response(std::string text) {
    return LlmError(LlmErrorKind::InvalidResponse, std::move(text), 0);
}

LlmError LlmError::api_key_required() { return LlmError(LlmErrorKind::ApiKeyRequired, {}, 0); }
LlmError LlmError::not_answering(std::string transport_text) {
    return LlmError(LlmErrorKind::NotAnswering, std::move(transport_text), 0);
}

namespace {

// A test's shorter limit from `variable` (whole milliseconds), else `fallback`.
std::chrono::milliseconds limit_from(const char* variable, std::chrono::milliseconds fallback) {
    if (const char* text = std::getenv(variable)) {
        char* end = nullptr;
        const long long value = std::strtoll(text, &end, 10);
        // The value must be a positive number up to the end of the text: "250" is taken, while "",
        // "250ms", "0" and "-5" give the fallback.
        if (end != text && *end == '\0' && value > 0) return std::chrono::milliseconds(value);
    }
    return fallback;
}

}  // namespace

std::chrono::milliseconds model_quiet_limit() {
    // Read once, at the first call; a later change of the variable has no effect in the running
    // process.
    static const std::chrono::milliseconds limit = limit_from("QORVA_TEST_MODEL_QUIET_MS", std::chrono::seconds(60));
    return limit;
}

std::chrono::milliseconds model_call_limit() {
    static const std::chrono::milliseconds limit = limit_from("QORVA_TEST_MODEL_CALL_MS", std::chrono::seconds(120));
    return limit;
}

std::string format_llm_error(const LlmError& error) { return error.what(); }

// A blank key is a fault only when the base URL names another host. Without a base URL this is
// false, and send_llm_request reports that case as not configured before it asks here.
bool model_key_missing(const ModelConfig& config) {
    if (!trim_white_space(config.api_key).empty() || !config.base_url) return false;
    return url_names_another_host(trim_white_space(*config.base_url));
}

// Three kinds get a code of their own; the others become a bad gateway under the caller's
// failure_code with the error's text as detail. The configuration is used for the billing error
// alone.
ApiError llm_error_to_api_error(const LlmError& error, std::string_view failure_code, const ModelConfig& config) {
    if (error.kind() == LlmErrorKind::BillingRequired) return model_billing_required_error(config);
    if (error.kind() == LlmErrorKind::ApiKeyRequired) return bad_request("model.apiKeyRequired");
    if (error.kind() == LlmErrorKind::NotAnswering) {
        return ApiError(504, kModelNotAnsweringCode).with_retry_after(30);
    }
    return bad_gateway_with_detail(failure_code, format_llm_error(error));
}

// Makes a copy for the records, going through arrays and objects to any depth, and leaves the
// value that is sent unchanged. A string of 5000 bytes that begins with the image prefix becomes
// "[inline image omitted: 5000 characters]".
nlohmann::json omit_inline_images(const nlohmann::json& value) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (text.compare(0, kInlineImagePrefix.size(), kInlineImagePrefix) == 0) {
            return "[inline image omitted: " + std::to_string(text.size()) + " characters]";
        }
        return value;
    }
    if (value.is_array()) {
        // Started as an array, and below as an object, because a default value is null and an
        // empty [] or {} would be recorded as null.
        nlohmann::json copy = nlohmann::json::array();
        for (const auto& element : value) copy.push_back(omit_inline_images(element));
        return copy;
    }
    if (value.is_object()) {
        nlohmann::json copy = nlohmann::json::object();
        for (const auto& [name, member] : value.items()) copy[name] = omit_inline_images(member);
        return copy;
    }
    return value;
}

// Merges the top level only: an option replaces a member of the same name whole, even when both
// are objects. Options that are not an object, null included, change nothing.
void merge_request_options(nlohmann::json& body, const nlohmann::json& options,
                           std::initializer_list<std::string_view> protected_names) {
    if (!options.is_object()) return;
    for (const auto& [name, value] : options.items()) {
        if (std::find(protected_names.begin(), protected_names.end(), name) != protected_names.end()) continue;
        body[name] = value;
    }
}

nlohmann::json build_responses_request_body(const ModelConfig& config, std::string_view input) {
    nlohmann::json body = {{"model", config.model}, {"input", std::string(input)}, {"stream", false}};
    // "stream" is protected so that the answer comes in one piece, which send_llm_request needs to
    // parse it; the remaining names are kept out of the body altogether.
    merge_request_options(body, config.request_options,
                          {"model", "input", "stream", "wireApi", "messages", "wire_api"});
    return body;
}

nlohmann::json send_llm_request(OutboundHttpClient& client, const ModelConfig& config, std::string_view path,
                                std::string_view operation, const nlohmann::json& body, std::stop_token stop) {
    // Both checks come before the first record, so a call refused here leaves no trace in the logs
    // and sends nothing.
    if (!config.base_url || trim_white_space(*config.base_url).empty()) throw LlmError::not_configured();
    if (model_key_missing(config)) throw LlmError::api_key_required();

    const std::string url = join_url(*config.base_url, path);
    const auto started = std::chrono::steady_clock::now();
    // With the replace handler, bytes that are not valid UTF-8 go out as U+FFFD; the default
    // handler would throw from dump. The text is made once, so the recorded size is that of the
    // body sent.
    const std::string body_text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The fields each record of this call begins with, so that request and result can be matched.
    // The API key is not among them.
    const nlohmann::json identity = {
        {"operation", operation}, {"url", url}, {"provider", config.provider}, {"model", config.model}};

    nlohmann::json llm_request = identity;
    llm_request["method"] = "HTTP";
    llm_request["body"] = omit_inline_images(body);
    write_record(LogChannel::llm, "llm request", std::move(llm_request));
    nlohmann::json outbound_request = identity;
    outbound_request["method"] = "POST";
    outbound_request["requestBytes"] = body_text.size();
    write_record(LogChannel::outbound, "outbound request", std::move(outbound_request));

    OutboundRequest request;
    request.method = "POST";
    request.url = url;
    request.headers.emplace_back("Content-Type", "application/json");
    const std::string_view key = trim_white_space(config.api_key);
    // With a blank key the header is left out entirely, not sent as an empty bearer token.
    if (!key.empty()) request.headers.emplace_back("Authorization", "Bearer " + std::string(key));
    request.body = body_text;
    request.stop = stop;
    request.max_body_bytes = kMaxModelAnswerBytes;
    // The whole exchange, from connecting to the last byte, is bounded by
    // the call's limit, whatever the provider does meanwhile.
    request.timeout = std::min(client.total_timeout(), model_call_limit());
    // A quiet limit reads silence, and silence is what a healthy provider
    // sends while it writes an answer asked for in one piece ("stream"
    // false or absent): there it means only "still working", so such a call
    // waits for its whole bound. Only a call that asked for a stream, whose
    // provider then began and stopped sending, is ended for going quiet;
    // that silence can still be a provider thinking between two pieces,
    // which the limit allows a minute for.
    if (const auto stream = body.find("stream"); body.is_object() && stream != body.end() && *stream == true) {
        request.quiet_timeout = model_quiet_limit();
    }

    OutboundResponse response;
    try {
        response = client.send(request);
    } catch (const OutboundFailure& failure) {
        // an abandoned call leaves no further records
        if (failure.cancelled()) throw LlmError::request(failure.what());
        // Both channels get the same failure record, so it is copied for the first and moved into
        // the second.
        nlohmann::json failed = identity;
        failed["elapsedMs"] = elapsed_ms(started);
        failed["error"] = failure.what();
        failed["timedOut"] = failure.timed_out();
        write_record(LogChannel::llm, "llm request failed", failed);
        write_record(LogChannel::outbound, "outbound request failed", std::move(failed));
        // Out of time, whether nothing came or the answer came too slowly:
        // the provider is not answering, which is no fault of the request.
        if (failure.timed_out()) throw LlmError::not_answering(failure.what());
        // Tested after the timeout, so a failure that is both timed out and in the body counts as
        // not answering and not as an invalid response.
        if (failure.during_body()) throw LlmError::invalid_response(failure.what());
        throw LlmError::request(failure.what());
    }

    const std::string text = text::lossy(response.body);
    const std::uint64_t elapsed = elapsed_ms(started);
    // The provider's words are outside input: read strictly, so a member
    // named twice or a number past a double is no answer rather than a
    // guess at one (or an exception no caller expects).
    nlohmann::json answer;
    // A separate flag is needed because the body "null" is valid JSON and leaves answer looking
    // just as it does when parsing failed.
    bool is_json = false;
    std::string not_json = "response is not JSON";
    try {
        answer = nlohmann::json(parse_json_strict(text));
        is_json = true;
    } catch (const JsonShapeError& error) {
        // A shape error adds its reason to the message; a syntax error keeps the plain text set
        // above.
        not_json = std::string("response is not JSON: ") + error.what();
    } catch (const JsonSyntaxError&) {
    }

    // Recorded before the status is judged, so refusals and unreadable answers appear in the logs
    // too.
    nlohmann::json llm_response = identity;
    llm_response["status"] = response.status;
    llm_response["elapsedMs"] = elapsed;
    llm_response["body"] = is_json ? answer : nlohmann::json(std::string(text::scalar_prefix(text, kLoggedAnswerLimit)));
    write_record(LogChannel::llm, "llm response", std::move(llm_response));
    nlohmann::json outbound_response = identity;
    outbound_response["status"] = response.status;
    outbound_response["responseBytes"] = text.size();
    outbound_response["elapsedMs"] = elapsed;
    write_record(LogChannel::outbound, "outbound response", std::move(outbound_response));

    // A body that is not JSON matters only on success. For other statuses the text is enough, and
    // the error is chosen below.
    if (response.status >= 200 && response.status <= 299) {
        if (!is_json) throw LlmError::invalid_response(not_json);
        return answer;
    }
    // Comes before the key check: a 403 that says "insufficient balance" is a billing matter, and
    // testing the status first would report a rejected key. A successful answer is not searched,
    // so a model may write about billing freely.
    if (is_billing_error(text, response.status)) throw LlmError::billing_required();
    if (response.status == 401 || response.status == 403) throw LlmError::unauthorized();
    throw LlmError::status(response.status, text);
}

}  // namespace qorva
