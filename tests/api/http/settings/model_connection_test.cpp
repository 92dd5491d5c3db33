// "/settings/model/test" against the fake provider.
#include <gtest/gtest.h>

#include "api/http/settings.hpp"
#include "fakes/fake_llm_provider_client.hpp"
#include "services/models/model_test_support.hpp"
#include "support/route_client.hpp"
#include "services/models/model_configs.hpp"
#include "services/models/model_test.hpp"

namespace qorva {
namespace {

using nlohmann::json;

// Exercises the route in process: a client sends JSON to a route table built over a temporary
// application state, and a fake provider records what reaches it. A test scripts the provider's
// answer first, sends the form second, then checks both the HTTP reply and the recorded request.
// The closing test skips HTTP and calls the text extraction and key resolution helpers directly.
const json kOkAnswer = {{"output_text", " OK "}};

class ModelConnectionTest : public ::testing::Test {
protected:
    static RouteTable routes() {
        RouteTable table;
        register_settings_routes(table);
        return table;
    }
    // A complete form without apiKey or requestOptions; tests add or spoil fields on their own
    // copy.
    json body(const std::string& base_suffix = "/v1") const {
        return {{"provider", "openai"}, {"baseUrl", provider.base_url(base_suffix)}, {"model", "gpt-x"}};
    }
    HttpResponse test(const json& request_body) const {
        return client.send_json("POST", "/settings/model/test", request_body);
    }
    static std::string code_of(const HttpResponse& response) {
        return testing::RouteClient::body_of(response).value("code", "");
    }

    // Members are built in this order and destroyed in reverse: the state needs the directory, and
    // the client needs the state.
    testing::FakeLlmProvider provider;
    testing::TempDir dir;
    AppState state = testing::test_app_state(dir);
    testing::RouteClient client{state, routes()};
};

TEST_F(ModelConnectionTest, SendsOneResponsesRequestAndReportsSuccess) {
    provider.script_json(200, kOkAnswer);
    // Trailing slashes and outer spaces are put around the URL on purpose. The recorded target
    // must still be /v1/responses, without doubled slashes.
    auto request_body = body("/v1//  ");
    request_body["baseUrl"] = "  " + request_body["baseUrl"].get<std::string>();
    request_body["model"] = "  gpt-x ";
    // Only temperature may pass through. The other three options collide with fields the route
    // sets itself, and the recorded body must show the route's values.
    request_body["requestOptions"] = {{"temperature", 0.2}, {"model", "other"}, {"input", "x"}, {"stream", true}};
    const auto response = test(request_body);
    ASSERT_EQ(response.status, 200) << response.body;
    // An ordered parse keeps the keys as sent. Plain json sorts them, so its first key would be
    // "detail" and the check on "ok" below could not work.
    const auto reply = nlohmann::ordered_json::parse(response.body);
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["model"], "gpt-x");
    EXPECT_TRUE(reply["latencyMs"].is_number_unsigned());
    EXPECT_EQ(reply["detail"], "Responses API 连接成功");
    EXPECT_EQ(reply.begin().key(), "ok");

    const auto requests = provider.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["target"], "/v1/responses");
    // Comparing the whole parsed body also catches an extra field, while key order does not
    // matter.
    EXPECT_EQ(json::parse(requests[0]["body"].get<std::string>()),
              json({{"input", "Reply with OK."}, {"model", "gpt-x"}, {"stream", false}, {"temperature", 0.2}}));
}

TEST_F(ModelConnectionTest, RefusesIncompleteFormsBeforeSending) {
    // An attempt to reach another host would show as a request to the fake.
    const testing::OutsideRequestsThrough proxied(provider.base_url());
    struct Case {
        std::function<void(json&)> change;
        std::uint16_t status;
        // An empty code means that only the status is compared, as for the 422 case.
        std::string code;
    };
    // Each change spoils one aspect of a valid form. A base URL of " /// " has nothing left after
    // trimming, so it counts as missing, just like a blank model.
    const std::vector<Case> cases = {
        {[](json& b) { b["model"] = "  "; }, 400, "model.configRequired"},
        {[](json& b) { b["baseUrl"] = " /// "; }, 400, "model.configRequired"},
        {[](json& b) { b["requestOptions"] = json::array(); }, 400, "model.requestOptionsInvalid"},
        {[](json& b) { b["requestOptions"] = "x"; }, 400, "model.requestOptionsInvalid"},
        {[](json& b) { b.erase("provider"); }, 422, ""},
        // no key typed, none in a variable, none stored with the seeded default
        {[](json& b) { b["baseUrl"] = "https://provider.invalid/v1"; }, 400, "model.apiKeyRequired"},
        {[](json& b) {
             b["baseUrl"] = "http://provider.invalid/v1";
             // A key of spaces counts as no key.
             b["apiKey"] = "  ";
         },
         400, "model.apiKeyRequired"},
    };
    for (const auto& c : cases) {
        json request_body = body();
        c.change(request_body);
        const auto response = test(request_body);
        EXPECT_EQ(response.status, c.status) << request_body.dump();
        if (!c.code.empty()) {
            EXPECT_EQ(code_of(response), c.code);
        }
    }
    // Nothing was scripted or expected so far, so one request from any case above fails here. The
    // null options case sends a request and therefore has to come after this check.
    EXPECT_TRUE(provider.requests().empty());

    // null options run the test without options
    provider.script_json(200, kOkAnswer);
    json null_options = body();
    null_options["requestOptions"] = nullptr;
    EXPECT_EQ(test(null_options).status, 200);
}

TEST_F(ModelConnectionTest, EveryProviderFailureIsATestFailure) {
    // The first four are HTTP errors; the rest answer 200 but hold no usable text. In the last one
    // both places for text contain only spaces.
    const std::vector<testing::FakeStep> failures = {
        {402, ""},
        {429, R"({"error":"insufficient_quota"})"},
        {401, "{}"},
        {500, "boom"},
        {200, "not json", 0, 0, "text/plain"},
        {200, R"({"output":[]})"},
        {200, R"({"output_text":"   ","output":[{"content":[{"text":" "}]}]})"},
    };
    for (const auto& step : failures) {
        provider.script(step);
        const auto response = test(body());
        EXPECT_EQ(response.status, 400) << step.status << " " << step.body;
        // The exact body shows that neither the provider's status nor its text, such as "boom",
        // reaches the caller.
        EXPECT_EQ(response.body, R"({"code":"model.testFailed","message":"Model test failed."})");
    }
}

TEST_F(ModelConnectionTest, KeyComesFromTheFormTheVariableOrTheStoredDefault) {
    const std::string variable = "QORVA_MODEL_TEST_ENV_KEY";
    testing::EnvGuard env(variable, "  from-env  ");
    // the stored default lends its key when the form has none
    const auto seeded = list_model_configs(state).at(0);
    // The seeded values are copied so that the update keeps them while adding a key, and the
    // record stays the default.
    ModelInput stored;
    stored.name = seeded.name;
    stored.provider = seeded.provider;
    stored.model = seeded.model;
    stored.base_url = seeded.base_url;
    stored.api_key = "stored-key";
    stored.model_type = "multimodal";
    stored.is_default = true;
    testing::update_as_loaded(state, seeded.id, stored);

    struct Case {
        std::optional<std::string> api_key;
        std::optional<std::string> api_key_env;
        std::string header;
    };
    // The order is typed key, variable, stored key. " typed " wins although the variable is set; a
    // blank key falls to the variable, whose name is trimmed too; an unset variable falls to the
    // stored key.
    const std::vector<Case> cases = {
        {" typed ", variable, "Bearer typed"},
        {"  ", " " + variable + " ", "Bearer from-env"},
        {std::nullopt, "QORVA_MODEL_TEST_UNSET_VARIABLE", "Bearer stored-key"},
    };
    for (const auto& c : cases) {
        provider.script_json(200, kOkAnswer);
        json request_body = body();
        if (c.api_key) request_body["apiKey"] = *c.api_key;
        if (c.api_key_env) request_body["apiKeyEnv"] = *c.api_key_env;
        ASSERT_EQ(test(request_body).status, 200);
        // Requests pile up over the loop, so the last one belongs to this case.
        EXPECT_EQ(provider.requests().back()["headers"].value("authorization", ""), c.header);
    }

    // no default configured and no key: no Authorization header at all
    delete_model_config(state, seeded.id);
    provider.script_json(200, kOkAnswer);
    ASSERT_EQ(test(body()).status, 200);
    EXPECT_FALSE(provider.requests().back()["headers"].contains("authorization"));
}

TEST(ModelTestHelpers, OutputTextAndKeyResolution) {
    EXPECT_EQ(extract_output_text(json({{"output_text", " hi "}})), "hi");
    // Pieces from all content lists are joined untrimmed, and {"x":1} adds nothing: " a", "b" and
    // "c " give " abc ".
    EXPECT_EQ(extract_output_text(json::parse(R"({"output":[{"content":[{"text":" a"},"b",{"x":1}]},{"content":[{"text":"c "}]}]})")),
              " abc ");
    // A number as output_text and a string as content are passed over without an error.
    EXPECT_EQ(extract_output_text(json::parse(R"({"output_text":5,"output":[{"content":"x"}]})")), std::nullopt);
    EXPECT_EQ(extract_output_text(json::array()), std::nullopt);

    ModelConfig stored;
    stored.api_key = "s";
    EXPECT_EQ(resolve_test_api_key(std::nullopt, std::nullopt, stored), "s");
    EXPECT_EQ(resolve_test_api_key(std::nullopt, std::nullopt, std::nullopt), "");
    testing::EnvGuard blank("QORVA_MODEL_TEST_BLANK", "   ");
    // Both the typed key and the variable are blank here, so the stored key is used.
    EXPECT_EQ(resolve_test_api_key(" ", "QORVA_MODEL_TEST_BLANK", stored), "s");
}

}  // namespace
}  // namespace qorva
