// "/generation/ai-plan" against the fake provider.
#include <algorithm>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "api/http/generation.hpp"
#include "fakes/fake_llm_provider_client.hpp"
#include "services/models/model_test_support.hpp"
#include "support/route_client.hpp"
#include "services/models/ai_plan.hpp"
#include "core/log.hpp"
#include "services/models/model_configs.hpp"

namespace qorva {
namespace {

using nlohmann::json;

// Drives the "/generation/ai-plan" route against a scripted model provider and checks what goes
// out to the model and what comes back. A test scripts the provider's next answer, posts an
// instruction through plan(), then compares the status, the exact body and either the recorded
// provider request or the logged warnings. A model failure is expected to end as status 200 with
// the text below, so the warnings are what tells one kind of failure from another. Bodies are
// compared as strings, which makes member order and spacing part of the contract.
const std::string kFallback = R"({"mode":"quick","mocks":false})";

// Collects the warnings of the classifier's log target.
class PlanWarnings {
public:
    // The bare "%v" pattern keeps time, level and logger name out of the text, so a test can
    // compare whole lines. The ring holds the last 32 messages.
    PlanWarnings() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(32)) {
        sink_->set_pattern("%v");
        // From here until the destructor runs, the logger shares ownership of the sink. Construct
        // this object before the request whose warnings are wanted.
        logger("qorva::services::ai_plan")->sinks().push_back(sink_);
    }
    ~PlanWarnings() {
        auto& sinks = logger("qorva::services::ai_plan")->sinks();
        // Compares shared pointers, so this sink alone is taken out and the logger's other sinks
        // stay. Without it the logger would go on writing to the sink after the test.
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
    // The formatter ends each message with the platform's line ending; stripping both characters
    // lets the expected strings be written without one.
    std::vector<std::string> lines() const {
        auto lines = sink_->last_formatted();
        for (auto& line : lines) {
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        }
        return lines;
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

class AiPlanRouteTest : public ::testing::Test {
protected:
    // Makes the fake provider the default model and keeps the id, so that a test can delete that
    // model again.
    void SetUp() override { model_id = testing::use_fake_default_model(state, provider.base_url("/v1")); }
    static RouteTable routes() {
        RouteTable table;
        register_generation_routes(table);
        return table;
    }
    HttpResponse plan(const json& body) const { return client.send_json("POST", "/generation/ai-plan", body); }

    // Declaration order matters: the state is built on the directory and the client on the state,
    // and they are destroyed in reverse.
    testing::FakeLlmProvider provider;
    testing::TempDir dir;
    AppState state = testing::test_app_state(dir);
    testing::RouteClient client{state, routes()};
    std::int64_t model_id = 0;
};

TEST_F(AiPlanRouteTest, AsksTheModelWithTheClassifierPrompt) {
    // The answer is fenced as Markdown and its mode is padded and in capitals, yet the plan is
    // expected to read "deep".
    provider.script_chat_message({{"content", "```json\n{\"mode\": \" DEEP \", \"mocks\": true}\n```"}});
    // The padding around both strings must be dropped, and the unknown member must not cause a
    // refusal.
    const auto response = plan({{"instruction", "  截图并模拟数据  "}, {"surface", " website "}, {"extra", 3}});
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(response.body, R"({"mode":"deep","mocks":true})");

    const json sent = provider.last_request_body();
    EXPECT_EQ(sent["temperature"], 0.0);
    ASSERT_EQ(sent["messages"].size(), 2u);
    EXPECT_EQ(sent["messages"][0]["role"], "system");
    EXPECT_EQ(sent["messages"][0]["content"], "你是 Qorva 写作助手的请求分类器。只输出一个 JSON 对象，不要解释。\n");
    const std::string prompt = sent["messages"][1]["content"];
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(prompt.rfind("场景：编辑站点页面。\n判断下面这条用户指令，输出 JSON：\n", 0), 0u) << prompt;
    EXPECT_NE(prompt.find("\n用户指令：\n截图并模拟数据\n"), std::string::npos) << prompt;
    EXPECT_EQ(prompt.back(), '\n');

    // Neither value selects the site scene: "Website" differs in case from the accepted "website",
    // and "blog" is another word. The scripted answer also omits "mocks", which must then read as
    // false.
    for (const std::string surface : {"Website", "blog"}) {
        provider.script_chat_message({{"content", R"({"mode":"quick"})"}});
        EXPECT_EQ(plan({{"instruction", "x"}, {"surface", surface}}).body, R"({"mode":"quick","mocks":false})");
        const std::string other = provider.last_request_body()["messages"][1]["content"];
        EXPECT_EQ(other.rfind("场景：编辑文章正文。\n", 0), 0u) << surface;
    }
}

TEST_F(AiPlanRouteTest, BlankInstructionIsRefusedWithoutAModelCall) {
    // An instruction of blanks alone is 400 with a code, while a body without the member is 422.
    const auto response = plan({{"instruction", " \n "}});
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(testing::RouteClient::body_of(response)["code"], "chat.instructionRequired");
    EXPECT_EQ(plan(json::object()).status, 422);
    // Checked after both requests, so neither refusal may have reached the provider.
    EXPECT_TRUE(provider.requests().empty());
}

TEST_F(AiPlanRouteTest, FailuresGiveTheQuickPlan) {
    // Two HTTP errors, then two successful replies that hold no plan: one without choices, one
    // whose content is not JSON.
    const std::vector<testing::FakeStep> failures = {
        {500, "boom"},
        {402, ""},
        {200, R"({"choices":[]})"},
        {200, R"({"choices":[{"message":{"content":"no json here"}}]})"},
    };
    for (const auto& step : failures) {
        provider.script(step);
        const auto response = plan({{"instruction", "rewrite"}});
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, kFallback) << step.body;
    }
    delete_model_config(state, model_id);
    // Created after the loop, so the four failures above are not among the lines compared below.
    PlanWarnings warnings;
    EXPECT_EQ(plan({{"instruction", "rewrite"}}).body, kFallback);
    // Given a minute, the failed classification still answers at once: a
    // plan that waited for its limit would take the minute.
    const auto started = std::chrono::steady_clock::now();
    // Calls the planning function directly because it takes the limit as an argument, which the
    // route's body does not offer.
    EXPECT_EQ(plan_ai_request(state, "rewrite", "authoring", std::chrono::minutes(1)), default_ai_plan());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));  // no waiting for the limit
    const std::string failed = "ai plan classification failed code=model.notConfigured description=Model not configured.";
    // One line comes from the route call and one from the direct call, so each failure is logged
    // exactly once.
    EXPECT_EQ(warnings.lines(), (std::vector<std::string>{failed, failed}));
}

// The model answers after a minute: a request the limit did not stop would
// keep the plan waiting for it, four times the bound below.
TEST_F(AiPlanRouteTest, ASlowModelIsAbandonedAfterThreeSeconds) {
    // The delayed reply holds a valid "deep" plan, so a quick plan in the response shows that the
    // late answer was not used.
    provider.script(testing::FakeStep{200, R"({"choices":[{"message":{"content":"{\"mode\":\"deep\"}"}}]})", 60'000});
    PlanWarnings warnings;
    const auto started = std::chrono::steady_clock::now();
    const auto response = plan({{"instruction", "rewrite"}});
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, kFallback);
    // The lower bound sits 100 ms under the three seconds, leaving room for timer rounding, and
    // shows that the request was not given up early.
    EXPECT_GE(elapsed, std::chrono::milliseconds(2900));
    EXPECT_LT(elapsed, std::chrono::seconds(15));
    EXPECT_EQ(warnings.lines(), (std::vector<std::string>{"ai plan classification timed out "
                                                          "code=plan.classificationTimeout "
                                                          "description=Plan classification timeout."}));
}

}  // namespace
}  // namespace qorva
