// The stored run state of a "ui-implementation" stage as the batch resume
// reads and rewrites it: defaults, aliases, repeats, number ranges and the
// written form.
#include <gtest/gtest.h>

#include "services/exploration/runs/run_state.hpp"

namespace qorva::exploration {
namespace {

// A complete scenario with its braces. It starts with "{" so that a row can cut off that one
// character and put further members in front.
const std::string kScenario =
    R"({"scenarioId":"s","title":"T","status":"ok","summary":"","changedFiles":[],"gaps":[],"attempt":1,"threadFallback":false})";
// Only the inner members of a paused snapshot, without braces, scenario id or completed list. Each
// row adds those two under the spelling it wants to try and closes the object itself.
const std::string kSnapshot =
    R"("irStepIndex":-1,"irRevision":2,"currentUrl":"u","intentSequenceHighWater":3,"changedFiles":[],"remainingGaps":[],"activeElapsedSeconds":4,"pausedAt":"t","pauseReason":"r")";

// Reduces a read to yes or no. The value is dropped here; what was read is checked in the second
// test.
bool reads(const std::string& text) {
    try {
        deserialize_stage_output(text);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

TEST(StageOutputRecords, WhatReadsAndWhatFails) {
    struct Case {
        std::string name;
        std::string text;
        bool ok;
    };
    // Absent and null are different things: a missing "threadFallback" takes its default, a null
    // one fails, while "threadId" and "paused" accept null. An alias beside its main name counts
    // as the same member given twice, even when both values agree. Numbers must be written as
    // integers in range: 2147483648 is one above the largest signed 32-bit value, and 1.0 is
    // refused although it is whole. Only white space may follow the value.
    const std::vector<Case> cases = {
        {"empty object", "{}", true},
        {"paused null", R"({"paused":null})", true},
        {"paused empty", R"({"paused":{}})", false},
        {"snapshot aliases", R"({"paused":{"testCaseId":"s","completed_cases":[],)" + kSnapshot + "}}", true},
        {"snapshot id twice", R"({"paused":{"scenarioId":"s","test_case_id":"s","completedScenarios":[],)" + kSnapshot + "}}", false},
        {"cases alias", R"({"cases":{"s":)" + kScenario + "}}", true},
        {"scenarios and cases", R"({"scenarios":{},"cases":{}})", false},
        {"unknown members", R"({"x":{"y":[1,2]},"scenarios":{"s":{"extra":1,)" + kScenario.substr(1) + "}}", true},
        {"threadFallback null", R"({"threadFallback":null})", false},
        {"threadId null", R"({"threadId":null})", true},
        {"scenario without attempt", R"({"scenarios":{"s":{"scenarioId":"s","title":"T","status":"ok","summary":"","changedFiles":[],"gaps":[],"threadFallback":false}}})", false},
        {"step index too large", R"({"paused":{"scenarioId":"s","completedScenarios":[],"irStepIndex":2147483648,"irRevision":2,"currentUrl":"u","intentSequenceHighWater":3,"changedFiles":[],"remainingGaps":[],"activeElapsedSeconds":4,"pausedAt":"t","pauseReason":"r"}})", false},
        {"negative attempt", R"({"scenarios":{"s":{"scenarioId":"s","title":"T","status":"ok","summary":"","changedFiles":[],"gaps":[],"attempt":-1,"threadFallback":false}}})", false},
        {"revision with a fraction", R"({"revision":1.0})", false},
        {"odd gaps", R"({"remainingGaps":["text",{"reason":"r"},7]})", true},
        {"second value", "{} {}", false},
        {"trailing line feeds", "{}\n\n", true},
        {"blank", " \n", false},
    };
    for (const auto& c : cases) EXPECT_EQ(reads(c.text), c.ok) << c.name;
}

TEST(StageOutputRecords, DefaultsAndTheWrittenForm) {
    const auto empty = deserialize_stage_output("{}");
    EXPECT_EQ(empty, StageOutput{});
    // Compared as exact text, so member order counts as well as the values. Absent optionals are
    // written as null and empty lists as [], not left out.
    EXPECT_EQ(serialize_stage_output(empty),
              R"({"summary":"","irYaml":"","revision":0,"scenarios":{},"changedFiles":[],"remainingGaps":[],"threadId":null,"threadFallback":false,"allowIdentifierEdits":false,"gitBaseline":[],"paused":null,"userDirectives":[],"forbiddenTargets":[],"replanReason":null})");

    // The search includes both quotes, so it finds the scenario id's value and not the start of
    // "scenarioId" or "status".
    auto b = kScenario;
    b.replace(b.find("\"s\""), 3, "\"b\"");
    // Puts "b" before "a", uses the alias, and adds an unknown member and a gap that is neither
    // text nor object. Key "a" holds a scenario whose own id is "s", so the key need not match the
    // id.
    const auto read = deserialize_stage_output(R"({"cases":{"b":)" + b + R"(,"a":)" + kScenario + R"(},"x":1,"remainingGaps":[7,"t"]})");
    const auto written = serialize_stage_output(read);
    // Scenarios come out sorted by key, whatever order they were read in.
    EXPECT_LT(written.find(R"("a":)"), written.find(R"("b":)"));
    // An alias is understood on reading only; the written form uses the main name, and unknown
    // members are dropped.
    EXPECT_EQ(written.find("cases"), std::string::npos);
    EXPECT_EQ(written.find(R"("x")"), std::string::npos);
    // The number 7 becomes a gap with both texts empty. It keeps its place in the list instead of
    // failing the read.
    EXPECT_EQ(read.remaining_gaps[0], (StageGap{"", ""}));
    // One pass already normalises the aliases, the order and the odd gap, so reading the written
    // text gives back an equal value.
    EXPECT_EQ(deserialize_stage_output(written), read);
}

}  // namespace
}  // namespace qorva::exploration
