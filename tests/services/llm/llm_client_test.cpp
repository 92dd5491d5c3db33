/*
 * Exercises a single model call from configuration to result: building the URL, deciding whether a
 * key is needed, sending, following redirects, and sorting each failure into an error kind. Most
 * tests queue steps on a local fake provider, make the call, then inspect the returned JSON or the
 * error together with the requests the provider recorded. Steps must be queued before the call
 * that uses them. The remaining tests need no server: they cover the default time limits, unusable
 * URLs, request bodies, the logged copy of a body, and the mapping to API errors.
 */
#include "services/llm/llm_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "fakes/fake_llm_provider_client.hpp"
#include "services/llm/outbound_http.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

using nlohmann::json;
using testing::FakeLlmProvider;
using testing::FakeStep;

// Provider and client are new for each test, but loops within a test share them, so recorded
// requests add up from row to row.
class LlmClientTest : public ::testing::Test {
protected:
    ModelConfig config(const std::string& base_suffix = "/v1") const {
        ModelConfig c;
        c.provider = "fake";
        c.model = "m-1";
        c.base_url = provider.base_url(base_suffix);
        return c;
    }

    // Returns the error a call is expected to throw, so that tests can examine it in one
    // expression. An unexpected success is recorded as a test failure, and the returned
    // NotConfigured error only lets the caller carry on; the test fails whatever it then compares.
    LlmError send_failing(const ModelConfig& c, const json& body = json::object()) {
        try {
            send_llm_request(client, c, "chat/completions", "chat", body);
        } catch (const LlmError& error) {
            return error;
        }
        ADD_FAILURE() << "the call succeeded";
        return LlmError::not_configured();
    }

    FakeLlmProvider provider;
    OutboundHttpClient client;
};

TEST_F(LlmClientTest, JoinsBaseUrlAndPathWithOneSlash) {
    // Both answers are queued up front and used in order, one per call.
    provider.script_json(200, json::object());
    provider.script_json(200, json::object());
    send_llm_request(client, config("/api//"), "chat/completions", "chat", json::object());
    ModelConfig spaced = config("/v1///");
    // White space around the base URL has to go before the slashes are cut, otherwise the final
    // space would hide them: "  .../v1/// " must become ".../v1" before "/responses" is added.
    spaced.base_url = "  " + *spaced.base_url + " ";
    send_llm_request(client, spaced, "responses", "responses", json::object());
    const auto requests = provider.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["target"], "/api/chat/completions");
    EXPECT_EQ(requests[1]["target"], "/v1/responses");
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(requests[0]["headers"]["content-type"], "application/json");
}

TEST_F(LlmClientTest, MissingOrBlankBaseUrlSendsNothing) {
    // A missing base URL and a blank one must behave alike, and neither may reach the network.
    for (const std::optional<std::string>& base : {std::optional<std::string>(), std::optional<std::string>("   ")}) {
        ModelConfig c = config();
        c.base_url = base;
        const LlmError error = send_failing(c);
        EXPECT_EQ(error.kind(), LlmErrorKind::NotConfigured);
        EXPECT_STREQ(error.what(), "model endpoint is not configured");
    }
    EXPECT_TRUE(provider.requests().empty());
}

TEST_F(LlmClientTest, WithoutAKeyOnlyAModelServerOnThisMachineIsAsked) {
    // Requests to outside hosts are routed to the fake provider for as long as this object lives,
    // so a call that should have been held back would be recorded there. It must stay a named
    // local to cover the whole loop.
    const testing::OutsideRequestsThrough proxied(provider.base_url());
    const std::string port = std::to_string(provider.port());
    struct Case {
        std::string base_url;
        std::string key;
        bool sent;
    };
    const std::vector<Case> cases = {
        {"https://provider.invalid/v1", "", false},
        {"http://provider.invalid/v1", " \t", false},
        {"http://127.0.0.1.provider.invalid/v1", "", false},
        {"http://127.0.0.1:" + port + "@provider.invalid/v1", "", false},
        {"provider.invalid/v1", "", false},
        {"http://provider.invalid/v1", "sk-1", true},  // reaches the proxy: only the key-less call is held back
        {provider.base_url("/v1"), "", true},
        {"http://localhost:" + port + "/v1", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base_url + " key \"" + c.key + "\"");
        // Earlier rows have already left requests behind, so the checks compare against the count
        // at the start of this row.
        const auto before = provider.requests().size();
        ModelConfig model = config();
        model.base_url = c.base_url;
        model.api_key = c.key;
        if (c.sent) {
            provider.script_json(200, {{"ok", true}});
            EXPECT_EQ(send_llm_request(client, model, "chat/completions", "chat", json::object()), json({{"ok", true}}));
            EXPECT_EQ(provider.requests().size(), before + 1);
            continue;
        }
        const LlmError error = send_failing(model);
        EXPECT_EQ(error.kind(), LlmErrorKind::ApiKeyRequired);
        EXPECT_STREQ(error.what(), "model API key is required");
        // A missing key has its own code and status 400, since the request can be put right by
        // setting a key; the caller's "clone.modelFailed" is not used.
        const ApiError mapped = llm_error_to_api_error(error, "clone.modelFailed", model);
        EXPECT_EQ(mapped.status(), 400);
        EXPECT_EQ(mapped.code(), "model.apiKeyRequired");
        EXPECT_EQ(provider.requests().size(), before) << "a connection was attempted";
    }
}

// For a limit of N the body has 1 + (N - 2) + 1 + 1 = N + 1 bytes. The space after the closing
// quote is the extra byte, and it keeps the JSON valid, so size is the sole reason for refusal.
TEST_F(LlmClientTest, AnAnswerBeyondTheModelLimitIsAnInvalidResponse) {
    // Valid JSON one byte longer than the limit (the outbound client's own
    // tests count up to the byte).
    provider.script(FakeStep{200, "\"" + std::string(kMaxModelAnswerBytes - 2, 'a') + "\" "});
    const LlmError error = send_failing(config());
    EXPECT_EQ(error.kind(), LlmErrorKind::InvalidResponse);
    EXPECT_EQ(format_llm_error(error),
              "model response is invalid: answer body exceeds " + std::to_string(kMaxModelAnswerBytes) + " bytes");
}

TEST_F(LlmClientTest, AuthorizationOnlyForNonBlankKeyAndTrimmed) {
    struct Case {
        std::string key;
        std::optional<std::string> header;
    };
    // The bytes E3 80 80 are the ideographic space U+3000 in UTF-8, which must be trimmed like
    // ASCII white space. A key that trims to nothing sends no header at all, not an empty
    // "Bearer".
    const std::vector<Case> cases = {
        {"", std::nullopt}, {" \t\xE3\x80\x80", std::nullopt}, {"  sk-abc \n", "Bearer sk-abc"}};
    for (const auto& c : cases) {
        provider.script_json(200, json::object());
        ModelConfig model = config();
        model.api_key = c.key;
        send_llm_request(client, model, "responses", "responses", json::object());
        // The provider keeps the requests of all rows, so the last one belongs to this row.
        const auto headers = provider.requests().back()["headers"];
        if (c.header) {
            EXPECT_EQ(headers.value("authorization", ""), *c.header);
        } else {
            EXPECT_FALSE(headers.contains("authorization")) << headers.dump();
        }
    }
}

TEST_F(LlmClientTest, RedirectsKeepTheKeyOnTheSameHostOnly) {
    ModelConfig model = config();
    model.api_key = "sk-abc";
    // Status 307 requires the method and body to be repeated, which is why the second request must
    // again be a POST with the same JSON.
    testing::FakeStep same_host{307, ""};
    same_host.headers = {{"Location", provider.base_url("/moved/chat/completions")}};
    provider.script(same_host);
    provider.script_json(200, {{"ok", 1}});
    EXPECT_EQ(send_llm_request(client, model, "chat/completions", "chat", {{"x", 1}}), json({{"ok", 1}}));
    auto requests = provider.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1]["target"], "/moved/chat/completions");
    EXPECT_EQ(requests[1]["method"], "POST");
    EXPECT_EQ(requests[1]["body"], R"({"x":1})");
    EXPECT_EQ(requests[1]["headers"]["authorization"], "Bearer sk-abc");

    testing::FakeStep other_host{307, ""};
    // The port and server are the same as before, but the host is now written as localhost. That
    // difference in name is enough for the key to be dropped.
    other_host.headers = {{"Location", "http://localhost:" + std::to_string(provider.port()) + "/elsewhere"}};
    provider.script(other_host);
    provider.script_json(200, {{"ok", 2}});
    send_llm_request(client, model, "chat/completions", "chat", json::object());
    requests = provider.requests();
    // Each call made two requests, the original and the redirected one, so index 3 is the request
    // that followed the second redirect.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[3]["target"], "/elsewhere");
    EXPECT_FALSE(requests[3]["headers"].contains("authorization"));
}

TEST_F(LlmClientTest, ReturnsAnyJsonValueOfA2xxAnswer) {
    // A bare number is a valid result at this level; whether the answer has the expected members
    // is for the callers to check.
    provider.script(FakeStep{200, "5"});
    EXPECT_EQ(send_llm_request(client, config(), "chat/completions", "chat", json::object()), json(5));
    provider.script(FakeStep{201, R"({"ok":true})"});
    EXPECT_EQ(send_llm_request(client, config(), "chat/completions", "chat", json::object())["ok"], true);
}

TEST_F(LlmClientTest, ClassifiesFailedAnswers) {
    const std::string html(2000, 'h');
    struct Case {
        FakeStep step;
        LlmErrorKind kind;
        std::string display;
    };
    // Billing is decided before the status: 401 with insufficient_quota and 500 with a balance
    // message are both billing failures, while a plain 401 or 403 means a rejected key. A 200
    // whose body is empty or HTML is an invalid response. Other statuses keep the answer text, cut
    // to 500 characters, so 500 of the 2000 remain.
    const std::vector<Case> cases = {
        {{200, ""}, LlmErrorKind::InvalidResponse, "model response is invalid: response is not JSON"},
        {{200, "<html>", 0, 0, "text/html"}, LlmErrorKind::InvalidResponse, "model response is invalid: response is not JSON"},
        {{402, ""}, LlmErrorKind::BillingRequired, "model provider billing is required"},
        {{401, R"({"error":{"code":"insufficient_quota"}})"}, LlmErrorKind::BillingRequired,
         "model provider billing is required"},
        {{500, "账户余额不足"}, LlmErrorKind::BillingRequired, "model provider billing is required"},
        {{401, R"({"error":"bad key"})"}, LlmErrorKind::Unauthorized, "model rejected the API key"},
        {{403, "forbidden"}, LlmErrorKind::Unauthorized, "model rejected the API key"},
        {{500, html, 0, 0, "text/html"}, LlmErrorKind::Status, "model returned HTTP 500: " + html.substr(0, 500)},
        {{429, "slow down"}, LlmErrorKind::Status, "model returned HTTP 429: slow down"},
    };
    for (const auto& c : cases) {
        provider.script(c.step);
        const LlmError error = send_failing(config());
        EXPECT_EQ(error.kind(), c.kind) << c.step.status << " " << c.step.body.substr(0, 40);
        EXPECT_EQ(format_llm_error(error), c.display);
    }
}

TEST_F(LlmClientTest, EveryBillingPhraseInAnyLetterCaseIsABillingFailure) {
    const std::vector<std::string> phrases = {
        "Insufficient Balance", "INSUFFICIENT_BALANCE", "insufficient Credit", "Insufficient_Credit",
        "insufficient QUOTA", "insufficient_quota", "Billing Hard Limit", "billing_hard_limit",
        "Payment Required", "PAYMENT_REQUIRED", "Credit Balance", "credit_balance",
        "No Available Credit", "no available credits", "Spending Limit Reached", "spend limit reached",
        "Balance Exhausted", "quota exhausted", "Plan Expired", "Subscription Expired",
        "Account In Arrears", "Account Suspended For Non-Payment", "余额不足", "账户余额不足",
        "账户欠费", "欠费", "额度不足", "配额不足", "套餐已用完", "套餐已过期", "套餐额度已用尽"};
    // Guards the list itself, so that a phrase dropped by accident is noticed.
    ASSERT_EQ(phrases.size(), 31u);
    for (const auto& phrase : phrases) {
        // Status 400 leaves the decision to the phrase alone; with 402 each row would pass
        // whatever its text. The phrase also sits inside a longer message, so a comparison with
        // the whole body would fail.
        provider.script(FakeStep{400, R"({"error":{"message":"Request refused: )" + phrase + R"(."}})"});
        EXPECT_EQ(send_failing(config()).kind(), LlmErrorKind::BillingRequired) << phrase;
    }
}

TEST_F(LlmClientTest, StatusTextIsCutByCharactersNotBytes) {
    // Each of the 600 characters takes three bytes in UTF-8, 1800 bytes in all.
    const std::string chinese = [] {
        std::string s;
        for (int i = 0; i < 600; ++i) s += "错";
        return s;
    }();
    provider.script(FakeStep{503, chinese, 0, 0, "text/plain"});
    const LlmError error = send_failing(config());
    EXPECT_EQ(error.http_status(), 503);
    // 500 whole characters are 1500 bytes. A cut at 500 bytes would keep 166 characters and split
    // the next one.
    EXPECT_EQ(error.text().size(), 500u * 3);
}

// Out of time is the provider not answering, whether nothing came or the
// answer stopped half-way: no fault of the request, and never taken for an
// invalid answer.
TEST(LlmClientTimeouts, TimeOutWhileWaitingOrWhileReadingTheBodyIsAProviderNotAnswering) {
    FakeLlmProvider provider;
    // The limit of 400 ms lies well below the 1500 ms pauses scripted below, so the client gives
    // up long before the provider goes on.
    OutboundHttpClient client(std::chrono::milliseconds(400));
    ModelConfig config;
    config.model = "m";
    config.base_url = provider.base_url();

    // The third value holds back the whole answer, so the time runs out before anything has
    // arrived.
    provider.script(FakeStep{200, "{}", 1500});
    try {
        send_llm_request(client, config, "responses", "responses", json::object());
        ADD_FAILURE() << "no time-out";
    } catch (const LlmError& error) {
        EXPECT_EQ(error.kind(), LlmErrorKind::NotAnswering) << error.what();
        // Like billing and a missing key, a time-out replaces the caller's code with its own, here
        // with status 504 instead of 502.
        const ApiError answered = llm_error_to_api_error(error, "chapter.modelFailed", config);
        EXPECT_EQ(answered.status(), 504);
        EXPECT_EQ(answered.code(), "model.providerNotAnswering");
    }
    // The fourth value pauses in the middle of the body. What arrived is incomplete JSON, yet the
    // error must be about time and not about an invalid response.
    provider.script(FakeStep{200, R"({"a":"0123456789"})", 0, 1500});
    try {
        send_llm_request(client, config, "responses", "responses", json::object());
        ADD_FAILURE() << "no time-out";
    } catch (const LlmError& error) {
        EXPECT_EQ(error.kind(), LlmErrorKind::NotAnswering) << error.what();
    }
}

// The bounds a model call has when no test shortens them: a minute
// without a byte, two in all. A longer whole bound keeps a provider that
// drips forever in the model's lane for that long.
TEST(LlmClientTimeouts, AModelCallsBoundsByDefaultAreAMinuteQuietAndTwoInAll) {
    // Either variable changes the limits for the whole process, so the default values cannot be
    // checked then and the test is skipped instead of failing.
    if (std::getenv("QORVA_TEST_MODEL_QUIET_MS") != nullptr || std::getenv("QORVA_TEST_MODEL_CALL_MS") != nullptr) {
        GTEST_SKIP() << "a test's bounds are set in this environment";
    }
    EXPECT_EQ(model_quiet_limit(), std::chrono::seconds(60));
    EXPECT_EQ(model_call_limit(), std::chrono::seconds(120));
}

TEST(LlmClientTransport, UnreachableOrUnusableUrlIsARequestFailure) {
    OutboundHttpClient client;
    ModelConfig config;
    config.model = "m";
    // Three different causes, a port with no listener, a scheme that is not HTTP and text that is
    // no URL, must all surface as the same error kind.
    for (const std::string& base : {"http://127.0.0.1:" + std::to_string(testing::free_loopback_port()), std::string("ftp://127.0.0.1/x"),
                                   std::string("not a url")}) {
        config.base_url = base;
        try {
            send_llm_request(client, config, "responses", "responses", json::object());
            ADD_FAILURE() << base;
        } catch (const LlmError& error) {
            EXPECT_EQ(error.kind(), LlmErrorKind::Request) << base;
            // Only the prefix is compared, because the rest of the text depends on the cause.
            EXPECT_EQ(std::string(error.what()).rfind("model request failed: ", 0), 0u);
        }
    }
}

TEST(LlmRequestBodies, MergeOptionsExceptProtectedNames) {
    json body = {{"model", "m"}, {"messages", json::array()}, {"temperature", 0.7}};
    // Options replace existing values and add new ones, so temperature goes from 0.7 to 0.1 and
    // stream appears, while names in the last argument keep the body's own value.
    merge_request_options(body, {{"temperature", 0.1}, {"model", "other"}, {"messages", 1}, {"stream", true}},
                          {"model", "messages"});
    EXPECT_EQ(body, json({{"model", "m"}, {"messages", json::array()}, {"temperature", 0.1}, {"stream", true}}));
    const json before = body;
    // Options that are not an object, such as null or an array, are ignored without an error, even
    // when no name is protected.
    merge_request_options(body, nullptr, {});
    merge_request_options(body, json::array({1}), {});
    EXPECT_EQ(body, before);
}

TEST(LlmRequestBodies, ResponsesBodyProtectsItsMembers) {
    ModelConfig config;
    config.model = "gpt";
    // Of these seven options only temperature gets through. The stream member stays false whatever
    // the config says, and the wire API names and messages never enter this body.
    config.request_options = {{"model", "x"},   {"input", "x"},    {"stream", true}, {"wireApi", "chat"},
                              {"wire_api", "x"}, {"messages", "x"}, {"temperature", 0}};
    EXPECT_EQ(build_responses_request_body(config, "Reply with OK.").dump(),
              R"({"input":"Reply with OK.","model":"gpt","stream":false,"temperature":0})");
}

TEST(LlmRequestBodies, InlineImagesAreOmittedFromTheRecordOnly) {
    const std::string image = "data:image/png;base64," + std::string(100, 'A');
    // The prefix has 22 characters and the data 100; the replacement text below reports this
    // total.
    ASSERT_EQ(image.size(), 122u);
    const json body = {{"messages", {{{"content", {{{"image_url", {{"url", image}}}}, {{"text", "data:image"}}}}}}}};
    // The result is a changed copy: the body that is sent must keep its image, as the last check
    // confirms. A text that merely begins with "data:image" stays as it is.
    const json logged = omit_inline_images(body);
    EXPECT_EQ(logged["messages"][0]["content"][0]["image_url"]["url"], "[inline image omitted: 122 characters]");
    EXPECT_EQ(logged["messages"][0]["content"][1]["text"], "data:image");
    EXPECT_EQ(body["messages"][0]["content"][0]["image_url"]["url"], image);
}

TEST(LlmErrorMapping, BillingGetsItsOwnCodeAndOthersTheCallersCode) {
    ModelConfig config;
    config.provider = "p";
    config.model = "m";
    // Only billing overrides the caller's code in these rows. A code that is not well formed, such
    // as "bad code!", is replaced by "internal.error" instead of being passed on.
    const struct {
        LlmError error;
        std::string code;
        std::string expected;
    } cases[] = {
        {LlmError::unauthorized(), "clone.modelFailed", "clone.modelFailed"},
        {LlmError::billing_required(), "clone.modelFailed", "model.billingRequired"},
        {LlmError::status(500, "x"), "product.website.modelFailed", "product.website.modelFailed"},
        {LlmError::request("x"), "bad code!", "internal.error"},
    };
    for (const auto& c : cases) {
        const ApiError mapped = llm_error_to_api_error(c.error, c.code, config);
        EXPECT_EQ(mapped.status(), 502);
        EXPECT_EQ(mapped.code(), c.expected);
        // The error's own text is meant for the server side, so the body sent to the caller must
        // not repeat it.
        EXPECT_EQ(mapped.body().find("model request failed"), std::string::npos);
    }
}

}  // namespace
}  // namespace qorva
