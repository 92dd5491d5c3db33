// Sending one request to an OpenAI-compatible model provider, with the
// traffic records of the "llm" and "outbound" channel logs and typed failures.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "services/llm/model_config.hpp"

namespace qorva {

class OutboundHttpClient;

enum class LlmErrorKind {
    NotConfigured,
    Request,
    Unauthorized,
    BillingRequired,
    Status,
    InvalidResponse,
    ApiKeyRequired,
    NotAnswering,
};

// The code of a model call the provider did not answer within its bounds
// (no connection, the whole time-out, or a stream that went quiet).
inline constexpr const char* kModelNotAnsweringCode = "model.providerNotAnswering";

// The longest a streamed model answer that has begun may go without
// another byte: 60 seconds, or QORVA_TEST_MODEL_QUIET_MS when set (the
// tests). A call that asked for its answer in one piece has no quiet limit;
// the model's lane may still count it as not answering past this bound.
std::chrono::milliseconds model_quiet_limit();

// The longest a model call may take in all, however its answer trickles in:
// 120 seconds, or QORVA_TEST_MODEL_CALL_MS when set (the tests). Past it the
// call ends NotAnswering.
std::chrono::milliseconds model_call_limit();

// The most bytes a model answer may have; a longer one is an invalid response.
inline constexpr std::size_t kMaxModelAnswerBytes = 8 * 1024 * 1024;

// The failure of one model call. what() is the display text.
class LlmError : public std::exception {
public:
    static LlmError not_configured();
    static LlmError request(std::string transport_text);
    static LlmError unauthorized();
    static LlmError billing_required();
    // `answer_text` is cut to its first 500 characters.
    static LlmError status(std::uint16_t status, std::string_view answer_text);
    static LlmError invalid_response(std::string text);
    // The configuration has no key and its address is not on this machine.
    static LlmError api_key_required();
    // The provider did not answer within the call's bounds; `transport_text` says which.
    static LlmError not_answering(std::string transport_text);

    LlmErrorKind kind() const noexcept { return kind_; }
    // The transport text, the cut answer text or the invalid-response text.
    const std::string& text() const noexcept { return text_; }
    std::uint16_t http_status() const noexcept { return status_; }
    const char* what() const noexcept override { return display_.c_str(); }

private:
    LlmError(LlmErrorKind kind, std::string text, std::uint16_t status);

    LlmErrorKind kind_;
    std::string text_;
    std::uint16_t status_ = 0;
    std::string display_;
};

std::string format_llm_error(const LlmError& error);

// True when a call with `config` would send the user's text without a key
// to a server that is not on this machine: the key is blank and the base
// URL names another host. That is the seeded default the user never set up
// (or a key that went missing), and such a call is never made; a model
// server on this machine (a local one) may well take no key. False without
// a usable base URL, which fails on its own before anything is sent.
bool model_key_missing(const ModelConfig& config);

// BillingRequired gives "model.billingRequired", ApiKeyRequired the 400
// "model.apiKeyRequired", NotAnswering the 504 "model.providerNotAnswering"
// with a Retry-After; every other kind a 502 with `failure_code`, the
// display text kept out of the error body.
ApiError llm_error_to_api_error(const LlmError& error, std::string_view failure_code, const ModelConfig& config);

// A copy in which every text starting with "data:image/" is replaced by
// "[inline image omitted: N characters]" (N its length in bytes).
nlohmann::json omit_inline_images(const nlohmann::json& value);

// Sets each member of `options` (when it is an object) on `body`, except the
// protected names.
void merge_request_options(nlohmann::json& body, const nlohmann::json& options,
                           std::initializer_list<std::string_view> protected_names);

// {"input":…,"model":…,"stream":false} plus the configuration's options.
nlohmann::json build_responses_request_body(const ModelConfig& config, std::string_view input);

// POSTs `body` to the base URL joined with `path` and returns the JSON answer;
// throws LlmError (NotAnswering when the call outlasted model_call_limit(),
// or, for a body asking for a stream, the stream went model_quiet_limit()
// without a byte). A stop request abandons the call without failure records.
// A configuration whose key is missing (model_key_missing) fails with
// ApiKeyRequired before anything is written or sent; an answer longer than
// kMaxModelAnswerBytes fails as an invalid response once that much is read.
nlohmann::json send_llm_request(OutboundHttpClient& client, const ModelConfig& config, std::string_view path,
                                std::string_view operation, const nlohmann::json& body, std::stop_token stop = {});

}  // namespace qorva
