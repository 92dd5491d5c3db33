// The agent's verdict: reading the verify body, and what one verdict writes
// onto the intent step, the action ledger and the live event list.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "services/exploration/bridge/intent_steps.hpp"
#include "services/exploration/bridge/intent_verify.hpp"
#include "support/fault_text.hpp"
#include "tests/services/exploration/exploration_test_support.hpp"

namespace qorva::exploration {
namespace {

TEST(VerifyBody, NamesAliasesAndArrayForm) {
    struct Case {
        const char* body;
        const char* verdict;
        std::optional<std::string> decision;
    };
    for (const auto& c : std::vector<Case>{
             {R"({"sequence":3,"assertion_status":"passed"})", "passed", std::nullopt},
             {R"({"sequence":3,"verification":"failed"})", "failed", std::nullopt},
             {R"({"sequence":3,"verification":"failed","assertionStatus":"passed"})", "passed", std::nullopt},
             {R"({"sequence":3,"assertionStatus":"failed","caseDecision":"blocked"})", "failed", "blocked"},
             {R"({"sequence":-3,"observedOutcome":null})", "", std::nullopt},
             {R"([3,null,"partial","saw it",null,"needs_user"])", "partial", "needs_user"},
             {R"([3,"failed"])", "failed", std::nullopt},
         }) {
        const auto input = read_verify_input(Json::parse(c.body));
        EXPECT_EQ(input.assertion_status, c.verdict) << c.body;
        EXPECT_EQ(input.scenario_decision, c.decision) << c.body;
    }
    const std::vector<std::pair<std::string, std::string>> bad = {
        {R"({"assertionStatus":"passed"})", "missing field `sequence`"},
        {R"({"sequence":1.5})", "sequence: invalid type: floating point `1.5`, expected i64"},
        {R"({"sequence":1,"assertionStatus":"passed","assertion_status":"passed"})",
         "duplicate field `assertionStatus`"},
        {R"({"sequence":1,"caseDecision":"a","scenarioDecision":"b"})", "duplicate field `scenarioDecision`"},
        {R"({"sequence":1,"failureKind":3})", "failureKind: invalid type: integer `3`, expected a string"},
        {R"([])", "invalid length 0, expected struct VerifyInputWire with 6 elements"},
        {R"([1,null,null,null,null,null,null])", "invalid length 7, expected fewer elements in array"},
        {R"([1,5])", "[1]: invalid type: integer `5`, expected a string"},
        {R"("x")", R"(invalid type: string "x", expected struct VerifyInputWire)"},
    };
    for (const auto& [text, expected] : bad) {
        EXPECT_EQ(qorva::testing::fault_text<JsonShapeError>([&] { read_verify_input(Json::parse(text)); }), expected) << text;
    }
}

class Verify : public testing::ExplorationFixture, public ::testing::Test {
protected:
    Verify() {
        session = add_session(add_product("p"), "running", "2026-01-01T00:00:00.000Z", "outline_node_id", {std::int64_t{11}});
        IntentStepInput in;
        in.intent = "Sign in with the test account";
        in.step_kind = "click";
        in.session_id = session;
        in.node_id = 11;
        in.metadata = Json{{"failureKind", "slow"}, {"kept", 1}};
        step = record_intent_step(state, in);
        for (const char* response : {R"({"sequence":1,"assertionStatus":"not_evaluated"})", R"({"sequence":1,"x":1})"}) {
            exec("INSERT INTO exploration_action (session_id, request_id, attempt, action, delivery_status, sequence, "
                 "response_json, created_at, updated_at) VALUES (?, ?, 1, 'click', 'settled', 1, ?, 'now', 'now')",
                 {session, std::string("req-") + std::to_string(count("SELECT COUNT(*) FROM exploration_action")), std::string(response)});
        }
        published();
    }

    std::string step_column(const char* name) {
        return text(std::string("SELECT ") + name + " FROM exploration_step WHERE id = ?", {step});
    }
    std::vector<Json> verification_events() {
        std::vector<Json> found;
        for (const auto& event : published()) {
            if (event.value("type", "") == "exploration.event" && event.dump().find("verification") != std::string::npos) {
                found.push_back(event);
            }
        }
        return found;
    }

    std::int64_t session = 0;
    std::int64_t step = 0;
};

TEST_F(Verify, PartialVerdictIsStoredAsGivenAndCanonicalElsewhere) {
    std::vector<std::tuple<std::int64_t, std::string, std::optional<std::string>>> remembered;
    verify_intent_step(state, session, read_verify_input(Json::parse(R"({"sequence":1,"assertionStatus":"partial"})")),
                       [&](std::int64_t seq, const std::string& assertion, const std::optional<std::string>& decision) {
                           remembered.emplace_back(seq, assertion, decision);
                       });
    EXPECT_EQ(step_column("status"), "failed");
    EXPECT_EQ(step_column("verification"), "partial");
    EXPECT_EQ(step_column("result_text"), "<null>");
    EXPECT_EQ(step_column("metadata_json"),
              R"({"failureKind":"slow","kept":1,"assertionStatus":"inconclusive","verified":false,"pending":false})");
    // Only the newest ledger row of the sequence changes.
    EXPECT_EQ(text("SELECT assertion_status FROM exploration_action ORDER BY id DESC LIMIT 1"), "inconclusive");
    EXPECT_EQ(text("SELECT assertion_status FROM exploration_action ORDER BY id LIMIT 1"), "not_evaluated");
    EXPECT_EQ(text("SELECT response_json FROM exploration_action ORDER BY id DESC LIMIT 1"),
              R"({"sequence":1,"x":1,"assertionStatus":"inconclusive"})");
    ASSERT_EQ(remembered.size(), 1u);
    EXPECT_EQ(std::get<1>(remembered.front()), "inconclusive");
    const auto events = verification_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events.front()["event"]["titleI18n"]["code"], "server.exploration.verificationUncertain");
    EXPECT_EQ(events.front()["event"]["titleI18n"]["params"]["value"], "Sign in with the test account");
}

TEST_F(Verify, EventTitlesFollowTheVerdictAndFailureKind) {
    struct Case {
        const char* body;
        const char* title;
        const char* detail;
    };
    for (const auto& c : std::vector<Case>{
             {R"({"sequence":1,"assertionStatus":"failed","failureKind":"SLOW"})", "acceptableTransient", "transientFeedback"},
             {R"({"sequence":1,"assertionStatus":"failed","scenarioDecision":"blocked"})", "limitation", nullptr},
             {R"({"sequence":1,"assertionStatus":"failed","failureKind":"bad-locator","observedOutcome":"see page.goto"})",
              "verificationFailed", "locatorInvalid"},
             {R"({"sequence":1,"assertionStatus":"passed","observedOutcome":"List  shown"})", "verification", nullptr},
         }) {
        verify_intent_step(state, session, read_verify_input(Json::parse(c.body)));
        const auto events = verification_events();
        ASSERT_EQ(events.size(), 1u) << c.body;
        // The titles and details go out with the codes of their translations.
        const Json& event = events.front()["event"];
        EXPECT_EQ(event["titleI18n"]["code"], std::string("server.exploration.") + c.title) << c.body;
        if (c.detail) {
            EXPECT_EQ(event["detailI18n"]["code"], std::string("server.exploration.") + c.detail) << c.body;
        }
    }
    verify_intent_step(state, session, read_verify_input(Json::parse(R"({"sequence":1,"assertionStatus":"not_evaluated"})")));
    EXPECT_TRUE(verification_events().empty());
    EXPECT_EQ(step_column("status"), "observed");
    verify_intent_step(state, session, read_verify_input(Json::parse(R"({"sequence":1,"assertionStatus":"passed","observedOutcome":"List  shown"})")));
    EXPECT_EQ(verification_events().front()["event"]["detail"], "List shown") << "a plain outcome is the detail, on one line";
}

TEST_F(Verify, RefusalsWriteNothing) {
    const std::vector<std::pair<const char*, const char*>> cases{
        {R"({"sequence":1,"assertionStatus":"Passed"})", "exploration.verificationInvalid"},
        {R"({"sequence":1})", "exploration.verificationInvalid"},
        {R"({"sequence":1,"assertionStatus":"passed","scenarioDecision":"done"})", "exploration.scenarioDecisionInvalid"},
        {R"({"sequence":9,"assertionStatus":"passed"})", "exploration.intentMissing"},
    };
    for (const auto& [body, code] : cases) {
        try {
            verify_intent_step(state, session, read_verify_input(Json::parse(body)));
            ADD_FAILURE() << body;
        } catch (const ApiError& error) {
            EXPECT_EQ(error.code(), code) << body;
        }
    }
    EXPECT_EQ(step_column("verification"), "not_evaluated");
    EXPECT_EQ(count("SELECT COUNT(*) FROM exploration_action WHERE assertion_status <> 'not_evaluated'"), 0);
}

}  // namespace
}  // namespace qorva::exploration
