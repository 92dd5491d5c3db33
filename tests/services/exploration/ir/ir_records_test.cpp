// Step records in their JSON carriers, the experience record's writing and
// reading, and the fitting of long experience texts.
#include <gtest/gtest.h>

#include "services/exploration/ir/experience_fit.hpp"
#include "services/exploration/ir/ir_read.hpp"
#include "services/exploration/ir/ir_write.hpp"
#include "services/exploration/ir/step_json.hpp"
#include "services/exploration/ir/url.hpp"

namespace qorva::exploration {
namespace {

// Checks the JSON form of steps, the YAML form of experience records, the size fitting of that
// YAML and the URL parser. Failure tables pass through a helper that returns the message of a
// JsonShapeError, or "(accepted)" when the step was read; other exceptions escape it and fail the
// test. Records built by two factories are written to YAML and read back, so writer and reader are
// tested against each other. The fitting tests take the same path, with sizes chosen around the
// 20,000-byte limit.
std::string json_failure(const std::string& text, JsonCarrier carrier = JsonCarrier::Value) {
    try {
        deserialize_ir_step(parse_json_strict(text), carrier);
        return "(accepted)";
    } catch (const JsonShapeError& error) {
        return error.what();
    }
}

TEST(StepJson, ObjectsPositionalFormsAndEnumerations) {
    // An array fills the members in declaration order, so one element sets the action and the rest
    // keep their defaults.
    IrStep step = deserialize_ir_step(parse_json_strict(R"(["click"])"));
    EXPECT_EQ(step.action, IrAction::Click);
    EXPECT_EQ(step.description, "");
    // Three looser spellings at once: a variant as a one-key map holding null, a locator as a
    // strategy and value pair, and the alias airref for Ref. The empty value must stay a present
    // empty string and not turn into an absent one.
    step = deserialize_ir_step(parse_json_strict(R"({"action":{"fill":null},"locator":["airref","e3"],"value":""})"));
    EXPECT_EQ(step.action, IrAction::Fill);
    EXPECT_EQ(step.locator->strategy, LocatorStrategy::Ref);
    EXPECT_EQ(step.value, std::optional<std::string>(""));
    step = deserialize_ir_step(parse_json_strict(R"({"action":"function","functionCall":{"scope":"page","name":"login","arguments":{"a":[1,2.5,null,true]}}})"));
    // 2.5 must keep its own kind beside the integer 1, as arguments are free-form and carry their
    // types with them.
    EXPECT_EQ(step.function_call->arguments.entries.at(0).second.items.at(1).kind, DocValue::Kind::Float);

    // Messages start with the path of the member at fault, when there is one. In the array of
    // eleven, the sixth element is "" because that place is the description, which refuses null,
    // as a later case shows; so the array is faulted for its length alone.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[]", "invalid length 0, expected struct IrStep with 10 elements"},
        {R"(["click",null,null,null,null,"",null,null,null,null,null])", "invalid length 11, expected fewer elements in array"},
        {R"({"action":{}})", "action: invalid type: map, expected map with a single key"},
        {R"({"action":5})", "action: invalid type: integer `5`, expected string or map"},
        {R"({"action":{"click":1}})", "action: invalid type: integer `1`, expected unit variant"},
        {R"({"action":"Click"})", "action: unknown variant `Click`, expected one of `navigate`, `click`, `fill`, `select`, `press`, `scroll`, `wait`, `assert`, `function`"},
        {R"({"action":"click","value":123})", "value: invalid type: integer `123`, expected a string"},
        {R"({"action":"click","description":null})", "description: invalid type: null, expected a string"},
        {R"({"action":"click","locator":"#a"})", "locator: invalid type: string \"#a\", expected struct IrLocator"},
        {R"({"action":"click","locator":{"strategy":"css"}})", "locator: missing field `value`"},
        {R"({"action":"click","locator":{"strategy":"css","value":"a","x":1}})", "locator: unknown field `x`, expected `strategy` or `value`"},
        {R"({"action":"click","failureKind":"other"})",
         "failureKind: unknown variant `other`, expected one of `slow`, `missing-ui`, `bad-locator`, `blocked-external`, `spec-ambiguous`, `environment`, `unknown`"},
        {R"({"selector":"a"})", "unknown field `selector`, expected one of `action`, `locator`, `value`, `expected`, `functionCall`, `description`, `sourceHint`, `verification`, `failureKind`, `result`"},
        {R"({"value":"a"})", "missing field `action`"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(json_failure(text), message) << text;
    // The same input gives other words under the Body carrier: an array that is too long is
    // "trailing characters", and a wrongly typed action is "expected value".
    EXPECT_EQ(json_failure(R"(["click",null,null,null,null,"",null,null,null,null,null])", JsonCarrier::Body), "trailing characters");
    EXPECT_EQ(json_failure(R"({"action":5})", JsonCarrier::Body), "action: expected value");
    // A null text, even with blanks around it, means no call at all, while a call given as scope
    // and name alone has null arguments.
    EXPECT_FALSE(deserialize_ir_function_call("  null ").has_value());
    EXPECT_TRUE(deserialize_ir_function_call(R"(["s","n"])")->arguments == DocValue::null());
    // The whole text is compared, so member order counts too. The schema offers one spelling per
    // strategy, though the reader also takes aliases such as airref.
    EXPECT_EQ(to_json_text(ir_locator_json_schema()),
              R"({"type":"object","additionalProperties":false,"properties":{"strategy":{"type":"string","enum":["css","text","ref","testId","accessibilityId","id","xPath","hypium"]},"value":{"type":"string"}},"required":["strategy","value"]})");
}

// Many texts here would change type or shape if YAML wrote them without quotes: "true" as a
// boolean, "~" and "null" as null, "12" and "0x1f" as numbers, "- dash" as a list item. A round
// trip that returns an equal record shows that the writer quotes them.
ExperienceRecord sample_record() {
    ExperienceRecord record;
    record.owner = {"node", "12"};
    record.name = "true";
    IrStep step;
    step.action = IrAction::Function;
    step.value = "~";
    // Ends in two line breaks, which a block scalar loses unless it is told to keep them.
    step.expected = "line one\nline two\n\n";
    step.description = "";
    step.result = "a: b # c";
    step.source_hint = "@src/app.ts";
    step.function_call = IrFunctionCall{"page", "null", doc_value_from_json(parse_json_strict(R"({"n":1,"s":"12","l":[],"m":{},"f":1e300})"))};
    record.setup.push_back(step);
    IrScenario scenario;
    scenario.scenario_id = "login";
    scenario.title = "  leading blanks\ttab";
    scenario.document_kind = IrDocumentKind::Developer;
    scenario.inherit_previous_state = true;
    // The CRLF inside the note must come back unchanged, although YAML folds raw line breaks to a
    // single LF.
    scenario.evidence_plan.push_back({"form", false, {"note\r\nwith crlf"}, IrEvidenceStop::BeforeConfirm});
    scenario.steps.push_back(step);
    record.scenarios.push_back(scenario);
    record.known_gaps = {"", "0x1f", "- dash", "中文 text"};
    record.source = {1, 2, -1, "2026-01-01T00:00:00.000Z", "partial"};
    return record;
}

TEST(ExperienceRecordYaml, WritesCanonicalFormsAndReadsBackEqual) {
    const ExperienceRecord record = sample_record();
    const std::string text = experience_record_to_yaml(record);
    // Equality over the whole record is the main check; the finds below pin single spellings.
    EXPECT_EQ(read_experience_record_yaml(text), record) << text;
    EXPECT_NE(text.find("name: 'true'"), std::string::npos) << text;
    EXPECT_NE(text.find("documentKind: developer"), std::string::npos);

    // Uses the accepted aliases testCaseId and docKind, flow maps, a null stopAt, and leaves out
    // setup and knownGaps.
    const std::string aliased = R"(version: 2
kind: experienceRecord
owner: {kind: node, id: x}
name: n
scenarios:
  - testCaseId: login
    title: t
    docKind: user
    inheritPreviousState: false
    evidencePlan:
      - surface: s
        stopAt: ~
    steps: []
source: {sessionId: 1, nodeId: 2, revision: 3, createdAt: c, outcome: o}
)";
    // Writing settles on one form: aliases become scenarioId and block maps, the default document
    // kind and a false inheritPreviousState are dropped, and the null stopAt goes. Defaults the
    // reader filled in, such as screenshot: true and the empty lists, are written out.
    const std::string written = experience_record_to_yaml(read_experience_record_yaml(aliased));
    EXPECT_EQ(written, R"(version: 2
kind: experienceRecord
owner:
  kind: node
  id: x
name: n
setup: []
scenarios:
- scenarioId: login
  title: t
  evidencePlan:
  - surface: s
    screenshot: true
    notes: []
  steps: []
knownGaps: []
source:
  sessionId: 1
  nodeId: 2
  revision: 3
  createdAt: c
  outcome: o
)");
    // An experience record has no description member, and unknown members are refused, not
    // skipped.
    EXPECT_THROW(read_experience_record_yaml(aliased + "description: x\n"), IrReadError);
    EXPECT_THROW(read_experience_record_yaml("version: 2\nkind: k\nowner: {kind: a, id: b}\nname: n\nscenarios: []\n"
                                             "source: {sessionId: 1, nodeId: '2', revision: 3, createdAt: c, outcome: o}\n"),
                 IrReadError);
}

ExperienceRecord record_with(std::size_t scenarios, std::size_t steps, std::size_t text_bytes) {
    ExperienceRecord record;
    record.owner = {"node", "1"};
    record.name = "n";
    record.source = {1, 1, 1, "t", "succeeded"};
    for (std::size_t i = 0; i < scenarios; ++i) {
        IrScenario scenario;
        scenario.scenario_id = "s" + std::to_string(i);
        scenario.title = "t";
        for (std::size_t j = 0; j < steps; ++j) {
            IrStep step;
            step.action = IrAction::Scroll;
            // The step number at the end keeps the descriptions of a scenario different from each
            // other.
            step.description = std::string(text_bytes, 'a') + std::to_string(j);
            scenario.steps.push_back(step);
        }
        record.scenarios.push_back(scenario);
    }
    return record;
}

TEST(ExperienceFit, ShortensByScenariosThenSteps) {
    // 20,000 bytes is the largest size that passes, and it passes unparsed, since a row of x is no
    // record. One byte more needs shortening, which cannot work here, so the result is empty.
    const std::string small(20'000, 'x');
    EXPECT_EQ(fit_experience_yaml(small), small);
    EXPECT_EQ(fit_experience_yaml(small + "x"), "");

    // Three scenarios of 9,000 bytes exceed 27,000; without one of them about 18,000 remain, which
    // fits, so two are left.
    const std::string three = experience_record_to_yaml(record_with(3, 1, 9'000));
    ASSERT_GT(three.size(), 20'000u);
    const auto fitted = read_experience_record_yaml(fit_experience_yaml(three));
    EXPECT_EQ(fitted.scenarios.size(), 2u);

    // A single scenario cannot be dropped, so steps go instead. Fifty steps of about 1,000 bytes
    // plus their YAML keys must shrink to fewer than twenty; the bounds leave room for the exact
    // size of the keys.
    const std::string one = experience_record_to_yaml(record_with(1, 50, 1'000));
    const auto steps = read_experience_record_yaml(fit_experience_yaml(one));
    ASSERT_EQ(steps.scenarios.size(), 1u);
    EXPECT_GT(steps.scenarios[0].steps.size(), 10u);
    EXPECT_LT(steps.scenarios[0].steps.size(), 50u);
    EXPECT_LE(fit_experience_yaml(one).size(), 20'000u);

    // One step that is too large by itself leaves nothing to drop, and the result is empty text,
    // not cut YAML.
    EXPECT_EQ(fit_experience_yaml(experience_record_to_yaml(record_with(1, 1, 21'000))), "");
}

TEST(AbsoluteUrl, WhatwgDecisions) {
    // By the WHATWG rules "localhost" is read as a scheme here, so the text counts as absolute,
    // while example.com has no scheme and fails.
    EXPECT_TRUE(parse_absolute_url("localhost:3000"));
    EXPECT_FALSE(parse_absolute_url("example.com"));
    EXPECT_FALSE(parse_absolute_url("/path"));
    EXPECT_FALSE(parse_absolute_url("http://"));
    EXPECT_FALSE(parse_absolute_url("http://a b/"));
    // Ports end at 65535.
    EXPECT_FALSE(parse_absolute_url("http://a:99999/"));
    // The scheme is lowercased, "/app/.." cancels out, and query and fragment stay out of the
    // path.
    EXPECT_EQ(parse_absolute_url("HTTPS://x.test/app/../settings?q=1#f")->path, "/settings");
    EXPECT_EQ(parse_absolute_url("https://x.test")->path, "/");
    EXPECT_EQ(parse_absolute_url("https://x.test")->scheme, "https");
}

}  // namespace
}  // namespace qorva::exploration
