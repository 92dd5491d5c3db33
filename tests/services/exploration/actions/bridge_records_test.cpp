// The action result records as written and read back, and the bridge input
// readers with their fault texts.
#include <gtest/gtest.h>

#include <cmath>

#include "services/exploration/actions/action_records.hpp"
#include "services/exploration/bridge/bridge_inputs.hpp"
#include "services/exploration/live/recording.hpp"

namespace qorva::exploration {
namespace {

// Turns the outcome of a read into one comparable string: "ok", the shape fault's own text, or a
// syntax fault marked with a prefix. Any other exception passes through and fails the calling
// test.
std::string fault_of(const std::function<void()>& read) {
    try {
        read();
    } catch (const JsonShapeError& error) {
        return error.what();
    } catch (const JsonSyntaxError& error) {
        return std::string("syntax: ") + error.what();
    }
    return "ok";
}

// A result with only part of its optional members set; result, error and the recovery message stay
// empty so that tests can see them left out. The non-ASCII text and the quotes in the snapshot
// exercise escaping.
ActOutput sample_output() {
    ActOutput out;
    out.sequence = 4;
    out.request_id = "req-1";
    out.delivery_status = DeliveryStatus::Feedback;
    out.before = Json{{"snapshotId", "obs-9-before"}, {"summaryOnly", true}};
    out.after = Json{{"id", "obs-9-after"}, {"snapshot", "- button \"保存\""}};
    out.feedback.validation_errors = {"邮箱不能为空"};
    // The status is not updated by filling the list; without this call the record would still say
    // "none" beside a validation error.
    refresh_feedback_status(out.feedback);
    out.evidence = Json{{"status", "missing"}};
    out.elapsed_ms = 812;
    return out;
}

TEST(ActOutputRecord, WrittenCompactInDeclaredOrderAndReadBack) {
    ActOutput out = sample_output();
    const std::string text = serialize_act_output(out);
    // Compared as text because member order is part of the contract. Unset optionals such as
    // result, error and feedbackAtMs are left out, while empty lists, zero counters and a false
    // recoveryRequired are still written.
    EXPECT_EQ(text,
              R"({"sequence":4,"requestId":"req-1","attempt":1,"deliveryStatus":"feedback",)"
              R"("assertionStatus":"not_evaluated","scenarioDecision":"pending",)"
              R"("before":{"snapshotId":"obs-9-before","summaryOnly":true},)"
              R"("after":{"id":"obs-9-after","snapshot":"- button \"保存\""},)"
              R"("stability":{"status":"not_applicable","rounds":0,"unstableRounds":0,"stableSamples":0,)"
              R"("effectChanged":false,"formStructureChanged":false,"pollCount":0,"probeMs":0,"snapshotMs":0,)"
              R"("payloadBytes":0,"nodeCount":0,"truncated":false},)"
              R"("feedback":{"status":"validation_error","validationErrors":["邮箱不能为空"],"messages":[]},)"
              R"("evidence":{"status":"missing"},"screenshots":[],"elapsedMs":812,"recoveryRequired":false})");
    EXPECT_EQ(deserialize_act_output(text), out);

    // Now fills the optional members missing from the text above, so the round trip covers them as
    // well; the line break in the result must survive escaping.
    out.result = "done\n";
    out.error = "boom";
    out.recovery_required = true;
    out.recovery_message = "reset";
    out.screenshots = {"shots/3-1.png"};
    out.stability.uncertain_reason = "why";
    out.feedback.feedback_at_ms = 5;
    EXPECT_EQ(deserialize_act_output(serialize_act_output(out)), out);
}

TEST(ActOutputRecord, ReadingRules) {
    Json base = act_output_to_json(sample_output());
    // Each change works on a fresh copy of the good record, so a case differs from it only by its
    // own edit.
    auto with = [&](const std::function<void(Json&)>& change) {
        Json copy = base;
        change(copy);
        return to_json_text(copy);
    };
    // expected is the exact fault text or "ok", except for the markers "duplicate" and "syntax",
    // which only ask for some fault.
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // Null is fine for an optional member but refused for a required one, and the fault names the
    // path to the member. Signedness counts: rounds is unsigned and refuses -1, probeMs is signed
    // and takes it. The repeated requestId is written as raw text, because a Json object cannot
    // hold the same name twice.
    const std::vector<Case> cases = {
        {"extra members skipped", with([](Json& j) { j["observedOutcome"] = "x"; j["failureKind"] = "slow"; }), "ok"},
        {"recoveryRequired absent", with([](Json& j) { j.erase("recoveryRequired"); }), "ok"},
        {"optional null", with([](Json& j) { j["result"] = nullptr; }), "ok"},
        {"status as unit object", with([](Json& j) { j["deliveryStatus"] = Json{{"settled", nullptr}}; }), "ok"},
        {"screenshots missing", with([](Json& j) { j.erase("screenshots"); }), "missing field `screenshots`"},
        {"required null", with([](Json& j) { j["requestId"] = nullptr; }),
         "requestId: invalid type: null, expected a string"},
        {"status case", with([](Json& j) { j["deliveryStatus"] = "Settled"; }),
         "deliveryStatus: unknown variant `Settled`, expected one of `accepted`, `dispatched`, `applied`, `observed`, "
         "`settled`, `feedback`, `no_effect`, `unsettled`, `failed`, `uncertain`"},
        {"negative unsigned", with([](Json& j) { j["stability"]["rounds"] = -1; }),
         "stability.rounds: invalid value: integer `-1`, expected u64"},
        {"negative signed", with([](Json& j) { j["stability"]["probeMs"] = -1; }), "ok"},
        {"fraction", with([](Json& j) { j["elapsedMs"] = 1.5; }), "elapsedMs: invalid type: floating point `1.5`, expected i64"},
        {"requestId twice", R"({"requestId":"a","requestId":"b"})", "duplicate"},
        {"trailing text", to_json_text(base) + " x", "syntax"},
    };
    for (const auto& c : cases) {
        const auto fault = fault_of([&] { deserialize_act_output(c.text); });
        // For these two the exact wording is left open; the test only requires that reading does
        // not succeed.
        if (c.expected == "duplicate" || c.expected == "syntax") {
            EXPECT_NE(fault, "ok") << c.name;
        } else {
            EXPECT_EQ(fault, c.expected) << c.name;
        }
    }
    EXPECT_EQ(deserialize_act_output(with([](Json& j) { j.erase("recoveryRequired"); j.erase("result"); })).result,
              std::nullopt);
    const auto feedback = deserialize_page_feedback(parse_json_strict(R"({"status":"mixed"})"));
    EXPECT_EQ(feedback.status, FeedbackStatus::Mixed);  // read as stored, not recomputed
    // Stored feedback may lack both lists and the time, which then read as empty, unlike the
    // screenshots of a whole record, whose absence is a fault.
    EXPECT_TRUE(feedback.validation_errors.empty() && feedback.messages.empty() && !feedback.feedback_at_ms);
    EXPECT_EQ(serialize_page_feedback(PageFeedback{}), R"({"status":"none","validationErrors":[],"messages":[]})");
}

// Covers the object form, the positional array form, and the older and newer member names of one
// action input.
TEST(BridgeActInputReader, MembersAliasesAndFaults) {
    const char* complete = R"({"requestId":"r","irScenarioId":"login","irStepIndex":2,"action":"fill",)"
                           R"("locator":{"strategy":"test-id","value":"email"},"value":"a@b.c","description":"填写邮箱"})";
    const auto input = deserialize_bridge_act_input(parse_json_strict(complete));
    EXPECT_EQ(input.locator->strategy, LocatorStrategy::TestId);
    // The body has no screenshot member, so this is the default; an explicit null is a fault, as a
    // case below shows.
    EXPECT_EQ(input.screenshot, ScreenshotMode::None);
    const auto request = act_request_from_input(input);
    EXPECT_EQ(request.action, "fill");
    EXPECT_EQ(request.ir_step_index, 2);

    struct Case {
        const char* body;
        const char* expected;
    };
    // A wrong type is reported before a missing member: the body with value 1000 also lacks the
    // scenario, yet the fault is about value. Two spellings of the scenario id count as a
    // duplicate. The step index is an i32, so 2147483648, one above the maximum, is refused. In
    // array form seven elements stop short of the description, eight suffice because the
    // screenshot may be left out, and ten are too many. The reader checks shape only: an empty
    // requestId and step -1 pass.
    const std::vector<Case> cases = {
        {"{}", "missing field `requestId`"},
        {R"({"requestId":"r","irCaseId":"s","irStepIndex":1,"action":"click"})", "missing field `description`"},
        {R"({"requestId":"r","irScenarioId":"s","description":"d"})", "missing field `irStepIndex`"},
        {R"({"requestId":"r","irScenarioId":"s","ir_case_id":"t"})", "duplicate field `irScenarioId`"},
        {R"({"requestId":"r","irCaseId":"s","irStepIndex":2147483648})",
         "irStepIndex: invalid value: integer `2147483648`, expected i32"},
        {R"({"requestId":"r","irCaseId":"s","irStepIndex":"3"})", "irStepIndex: invalid type: string \"3\", expected i32"},
        {R"({"requestId":"r","value":1000})", "value: invalid type: integer `1000`, expected a string"},
        {R"({"requestId":"r","screenshot":"After"})",
         "screenshot: unknown variant `After`, expected one of `none`, `before`, `after`, `both`"},
        {R"({"requestId":"r","screenshot":null})", "screenshot: invalid type: null, expected string or map"},
        {R"({"requestId":"r","action":{"click":null,"fill":null}})",
         "action: invalid value: map, expected map with a single key"},
        {R"({"requestId":"r","locator":"css"})", "locator: invalid type: string \"css\", expected struct IrLocator"},
        {R"(["r","s",1,"click",null,null,null])", "invalid length 7, expected struct BridgeActInput with 9 elements"},
        {R"(["r","s",1,"click",null,null,null,"d","none","x"])", "invalid length 10, expected fewer elements in array"},
        {R"("r")", "invalid type: string \"r\", expected struct BridgeActInput"},
        {R"(["r","s",1,{"wait":null},null,"500",null,"d"])", "ok"},
        {R"({"requestId":"","irCaseId":"s","irStepIndex":-1,"action":"wait","description":"d","screenshot":{"after":null}})",
         "ok"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fault_of([&] { deserialize_bridge_act_input(parse_json_strict(c.body)); }), c.expected) << c.body;
    }
}

TEST(BridgeInputReaders, BatchScreenshotAndProgress) {
    // The action carries its own requestId and screenshot, which a batch action does not have;
    // they are skipped without a fault.
    const auto batch = deserialize_batch_act_bridge_input(parse_json_strict(
        R"({"requestId":"b","actions":[{"irCaseId":"s","irStepIndex":1,"action":"click","description":"d","requestId":"x","screenshot":"both"}]})"));
    // Must be an ASSERT, since the next line indexes the first action.
    ASSERT_EQ(batch.actions.size(), 1u);
    EXPECT_EQ(batch.actions[0].ir_scenario_id, "s");
    EXPECT_EQ(fault_of([] { deserialize_batch_act_bridge_input(parse_json_strict(R"({"requestId":"b","actions":null})")); }),
              "actions: invalid type: null, expected a sequence");
    // An empty list reads without a fault, while null in its place is refused above.
    EXPECT_EQ(deserialize_batch_act_bridge_input(parse_json_strict(R"({"requestId":"b","actions":[]})")).actions.size(), 0u);

    const auto shot = deserialize_bridge_screenshot_input(parse_json_strict(R"({"testCaseId":"x"})"));
    // testCaseId is not taken as another name for the scenario id, so the input reads as if empty,
    // and full_page falls back to false.
    EXPECT_FALSE(shot.full_page || shot.scenario_id || shot.description);
    EXPECT_EQ(fault_of([] { deserialize_bridge_screenshot_input(parse_json_strict(R"({"fullPage":null})")); }),
              "fullPage: invalid type: null, expected a boolean");

    // Mixes one camel-case and one snake-case spelling of the older names; both reach the scenario
    // counters. The step index here is wider than in an action input, so 2147483648 is accepted.
    const auto progress = deserialize_bridge_progress_input(parse_json_strict(
        R"({"stage":"agent-loop","status":"running","completedCases":2,"total_cases":5,"irStepIndex":2147483648,"message":"m"})"));
    EXPECT_EQ(progress.completed_scenarios, 2);
    EXPECT_EQ(progress.total_scenarios, 5);
    EXPECT_EQ(progress.ir_step_index, 2147483648LL);
    // The "message" member does not fill detail.
    EXPECT_FALSE(progress.detail);
    EXPECT_EQ(fault_of([] { deserialize_bridge_progress_input(parse_json_strict("{}")); }), "missing field `stage`");
}

TEST(RecordedEventWriters, SortedMembersFloatingNumbersAndOmissions) {
    EXPECT_EQ(to_json_text(write_recorded_point({3, 4.5})), R"({"x":3.0,"y":4.5})");
    // JSON has no NaN, so the coordinate becomes null and the member stays in place.
    EXPECT_EQ(to_json_text(write_recorded_point({std::nan(""), 1})), R"({"x":null,"y":1.0})");
    RecordedTarget target;
    target.role = "button";
    target.selector = "#save";
    EXPECT_EQ(to_json_text(write_recorded_target(target)), R"({"role":"button","selector":"#save"})");
    // The four values are x, y, width and height; the writer sorts them by name, so height comes
    // first in the text, and bounds comes before role.
    target.bounds = RecordedBounds{1, 2, 30, 40};
    EXPECT_EQ(to_json_text(write_recorded_target(target)),
              R"({"bounds":{"height":40.0,"width":30.0,"x":1.0,"y":2.0},"role":"button","selector":"#save"})");
    EXPECT_EQ(to_json_text(write_recorded_target(RecordedTarget{})), "{}");
}

// A step is a shortened action result: the before and after pages, the stability figures and the
// elapsed time are left out.
TEST(BatchActStepWriter, StepOfAnActionResult) {
    ActOutput output = sample_output();
    std::string text;
    // The step's request id is made from the batch id and the index: "batch-7" and 1 give
    // "batch-7-1", replacing the output's own "req-1".
    write_batch_act_step(batch_act_step_of(1, "batch-7", output), text);
    EXPECT_EQ(text, R"({"index":1,"requestId":"batch-7-1","sequence":4,"deliveryStatus":"feedback",)"
                    R"("assertionStatus":"not_evaluated","feedback":{"status":"validation_error",)"
                    R"("validationErrors":["邮箱不能为空"],"messages":[]},"evidence":{"status":"missing"},"screenshots":[]})");
    output.result = "ok";
    output.error = "bad";
    text.clear();
    write_batch_act_step(batch_act_step_of(3, "b", output), text);
    // When set, result and error stand between the assertion status and the feedback, in that
    // order.
    EXPECT_NE(text.find(R"("requestId":"b-3","sequence":4,"deliveryStatus":"feedback","assertionStatus":"not_evaluated","result":"ok","error":"bad",)"),
              std::string::npos);
}

TEST(BridgeInputSchemas, PropertiesSortedRequiredInMemberOrder) {
    const Json act = bridge_act_input_schema();
    std::vector<std::string> names;
    for (auto it = act["properties"].begin(); it != act["properties"].end(); ++it) names.push_back(it.key());
    // The schema offers only irScenarioId; the older spellings that the reader accepts are not
    // advertised.
    EXPECT_EQ(names, (std::vector<std::string>{"action", "description", "expected", "irScenarioId", "irStepIndex",
                                               "locator", "requestId", "screenshot", "value"}));
    // Array comparison depends on order, so this also fixes the member order of the required list.
    EXPECT_EQ(act["required"], Json::array({"requestId", "irScenarioId", "irStepIndex", "action", "description"}));
    // Has to match what the reader gives when screenshot is absent.
    EXPECT_EQ(act["properties"]["screenshot"]["default"], "none");
    EXPECT_EQ(act["properties"]["irStepIndex"]["format"], "int32");
    // With no required member the key is left out, not written as an empty array.
    EXPECT_FALSE(bridge_screenshot_input_schema().contains("required"));
    EXPECT_EQ(bridge_progress_input_schema()["required"], Json::array({"stage", "status"}));
    // Same list as for a single action but without requestId, since a batch step's id is derived
    // from the batch id and its index.
    EXPECT_EQ(batch_act_bridge_input_schema()["properties"]["actions"]["items"]["required"],
              Json::array({"irScenarioId", "irStepIndex", "action", "description"}));
}

}  // namespace
}  // namespace qorva::exploration
