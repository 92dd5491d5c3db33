// The exploration script reader on tables of scripts: each rule gives its
// exact detail, callers see only "exploration.ir.invalid", hostile aliases
// are refused quickly.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "services/exploration/ir/ir_read.hpp"
#include "services/exploration/ir/ir_write.hpp"
#include "services/exploration/ir/script.hpp"

namespace qorva::exploration {
namespace {

// Reads exploration scripts in YAML and checks what comes out: the filled-in steps, or the exact
// text of the one refusal. Most cases take this valid script, change one place in it and compare
// the detail that read_exploration_script gives; parse_exploration_script is the caller's way in
// and throws an error without that detail. Expected line numbers are counted on this text, which
// has 25 lines, so adding or removing a line here shifts them. The remaining tests cover the
// quoting pass that runs before YAML, the default descriptions and the limits on aliases and
// nesting.
const std::string kValid = R"(version: 2
kind: explorationScript
owner: {kind: node, id: 12}
name: 登录
baseUrl: https://example.com/app
setup:
  - action: navigate
    value: https://example.com/login
    description: 打开登录页
scenarios:
  - scenarioId: s1
    title: 正常登录
    evidencePlan:
      - surface: 登录表单
        stopAt: beforeSubmit
    steps:
      - action: fill
        locator: {strategy: text, value: 用户名}
        value: alice
      - action: click
        locator: {strategy: airref, value: e12}
        description: 提交登录
      - action: assert
        locator: {strategy: css, value: .welcome}
        expected: 出现欢迎语
)";

// The reader returns either a script or a detail text; a script is reported as "(accepted)", so
// that passing and failing cases fit one table.
std::string detail_of(const std::string& text) {
    auto result = read_exploration_script(text);
    if (auto* detail = std::get_if<std::string>(&result)) return *detail;
    return "(accepted)";
}

// For characters of several bytes, which the fill constructor of std::string cannot repeat.
std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// Changes the first match, so the searched text must be long enough to hit the intended place;
// leading blanks are part of it for that reason. A text that is not found fails the test, as the
// case would otherwise run on the unchanged script.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(ExplorationScript, ValidScriptReadsWithDefaultsAndWritesBackEqual) {
    const ExplorationIr script = parse_exploration_script(kValid);
    // The script has the number 12, yet an owner id is text, so the scalar is taken as "12".
    EXPECT_EQ(script.owner.id, "12");
    ASSERT_EQ(script.scenarios.size(), 1u);
    const auto& steps = script.scenarios[0].steps;
    // The fill step has no description; its text locator supplies the quoted name. The assert step
    // below has a css locator, which gives no readable name, so it gets the general wording.
    EXPECT_EQ(steps[0].description, "填写「用户名」");
    EXPECT_EQ(steps[1].locator->strategy, LocatorStrategy::Ref);
    EXPECT_EQ(steps[2].description, "确认页面状态");
    EXPECT_FALSE(script.description.has_value());
    // The evidence target names just a surface and a stop, and a screenshot is taken by default.
    EXPECT_TRUE(script.scenarios[0].evidence_plan[0].screenshot);

    ExperienceRecord record;
    record.owner = script.owner;
    record.name = script.name;
    record.base_url = script.base_url;
    record.setup = script.setup;
    record.scenarios = script.scenarios;
    record.source = {7, 12, -1, "2026-03-02T09:15:00.250Z", "succeeded"};
    const std::string yaml = experience_record_to_yaml(record);
    EXPECT_EQ(read_experience_record_yaml(yaml), record);
    // The id must be quoted on writing, or it would look like a number. The alias airref is
    // likewise written as ref.
    EXPECT_NE(yaml.find("id: '12'"), std::string::npos) << yaml;
    EXPECT_NE(yaml.find("strategy: ref"), std::string::npos);
    EXPECT_NE(yaml.find("knownGaps: []"), std::string::npos);
    EXPECT_NE(yaml.find("revision: -1"), std::string::npos);
}

TEST(ExplorationScript, CallersSeeOnlyTheCode) {
    try {
        parse_exploration_script("version: 1\n");
        // Reached if nothing was thrown, which would otherwise let the test pass.
        FAIL();
    } catch (const ApiError& error) {
        EXPECT_EQ(error.status(), 400);
        // The body has the code and a general message; nothing in it tells that the version was at
        // fault.
        EXPECT_EQ(error.body(), R"({"code":"exploration.ir.invalid","message":"Exploration ir invalid."})");
    }
}

struct RuleCase {
    const char* name;
    std::string text;
    std::string detail;
};

TEST(ExplorationScript, EachRuleGivesItsDetail) {
    // Common start of a rule's detail. The member path, the rule's code and the message follow, as
    // in "version，invalidVersion）：version 必须为 2".
    const std::string v = "探索剧本校验失败（";
    // Several cases come in pairs that mark a border. Scenario ids are compared as written, so
    // 's1' and 's1 ' differ, while a surface is trimmed first and ' 登录表单' repeats the earlier one.
    // An empty value is refused for navigate but allowed for fill. Length counts characters: 200
    // of "字" pass at 600 bytes, and 201 fail. A block scalar with one line still ends in a line
    // break, so it counts as multiline. A scenario without steps is allowed if its document kind
    // is operations.
    const std::vector<RuleCase> cases = {
        {"version", replaced(kValid, "version: 2", "version: 1"), v + "version，invalidVersion）：version 必须为 2"},
        {"kind case", replaced(kValid, "kind: explorationScript", "kind: ExplorationScript"),
         v + "kind，invalidKind）：kind 必须为 explorationScript"},
        {"blank name", replaced(kValid, "name: 登录", "name: '  '"), v + "name，emptyName）：name 不能为空"},
        {"no scheme", replaced(kValid, "baseUrl: https://example.com/app", "baseUrl: example.com"),
         v + "baseUrl，invalidBaseUrl）：baseUrl 必须是绝对地址"},
        {"scheme-like host", replaced(kValid, "baseUrl: https://example.com/app", "baseUrl: localhost:3000"), "(accepted)"},
        {"inherit first", replaced(kValid, "    title: 正常登录", "    title: 正常登录\n    inheritPreviousState: true"),
         v + "scenarios[0].inheritPreviousState，firstScenarioCannotInherit）：第一个场景没有可继承的上一场景，不能设置 inheritPreviousState"},
        {"duplicate id", kValid + "  - scenarioId: s1\n    title: 再次\n    steps:\n      - action: scroll\n",
         v + "scenarios[1].scenarioId，duplicateScenarioId）：scenarioId s1 重复"},
        {"ids differ by blank", kValid + "  - scenarioId: 's1 '\n    title: 再次\n    steps:\n      - action: scroll\n", "(accepted)"},
        {"empty steps", kValid + "  - scenarioId: s2\n    title: 空\n    steps: []\n",
         v + "scenarios[1].steps，emptySteps）：每个场景至少需要一个步骤"},
        {"operations without steps", kValid + "  - scenarioId: s2\n    title: 运维\n    documentKind: operations\n    steps:\n",
         "(accepted)"},
        {"evidence without notes", replaced(kValid, "        stopAt: beforeSubmit", "        screenshot: false"),
         v + "scenarios[0].evidencePlan[0].notes，missingEvidenceNotes）：不截图的证据目标必须提供 notes"},
        {"blank evidence note", replaced(kValid, "        stopAt: beforeSubmit", "        screenshot: false\n        notes: ['']"),
         v + "scenarios[0].evidencePlan[0].notes[0]，invalidEvidenceNote）：evidencePlan.notes 每条必须为 1–500 字符"},
        {"duplicate surface", replaced(kValid, "        stopAt: beforeSubmit", "      - surface: ' 登录表单'"),
         v + "scenarios[0].evidencePlan[1].surface，duplicateEvidenceSurface）：evidencePlan.surface「登录表单」在同一个场景内重复"},
        {"missing locator", replaced(kValid, "        locator: {strategy: airref, value: e12}\n", ""),
         v + "scenarios[0].steps[1].locator，missingLocator）：click 必须提供 locator"},
        {"blank locator", replaced(kValid, "{strategy: airref, value: e12}", "{strategy: airref, value: '  '}"),
         v + "scenarios[0].steps[1].locator.value，emptyLocator）：locator.value 不能为空"},
        {"navigate blank value", replaced(kValid, "    value: https://example.com/login", "    value: ''"),
         v + "setup[0].value，missingValue）：navigate 必须提供 value"},
        {"fill empty value", replaced(kValid, "        value: alice", "        value: ''"), "(accepted)"},
        {"assert without expected", replaced(kValid, "        expected: 出现欢迎语\n", ""),
         v + "scenarios[0].steps[2].expected，missingExpected）：assert 必须提供 expected"},
        {"code-like description", replaced(kValid, "description: 提交登录", "description: Check the YAML export"),
         v + "scenarios[0].steps[1].description，codeLikeDescription）：description 不得包含代码、locator 或 YAML 片段"},
        {"long description", replaced(kValid, "description: 提交登录", "description: " + repeated("字", 201)),
         v + "scenarios[0].steps[1].description，invalidDescription）：description 必须为 1–200 字符"},
        {"200 characters", replaced(kValid, "description: 提交登录", "description: " + repeated("字", 200)), "(accepted)"},
        {"multiline description", replaced(kValid, "description: 提交登录", "description: |\n          提交登录"),
         v + "scenarios[0].steps[1].description，multilineDescription）：description 必须是单行自然语言"},
        {"repeated description", replaced(kValid, "value: alice", "value: alice\n        description: 提交登录"),
         v + "scenarios[0].steps[1].description，duplicateDescription）：同一个场景内步骤 description 不得重复"},
        {"parent source hint", replaced(kValid, "description: 提交登录", "description: 提交登录\n        sourceHint: ../app.ts"),
         v + "scenarios[0].steps[1].sourceHint，invalidSourceHint）：sourceHint 只能是项目内相对文件路径"},
        {"backslash source hint", replaced(kValid, "description: 提交登录", "description: 提交登录\n        sourceHint: src\\app.ts"),
         "(accepted)"},
        {"function without call", replaced(kValid, "  - action: navigate", "  - action: function"),
         v + "setup[0].functionCall，missingFunctionCall）：function 必须提供 scope/name/arguments"},
        {"long result", replaced(kValid, "description: 提交登录", "description: 提交登录\n        result: " + std::string(501, 'r')),
         v + "scenarios[0].steps[1].result，resultTooLong）：result 不得超过 500 字符"},
        {"neither setup nor scenarios", "version: 2\nkind: explorationScript\nowner: {kind: node, id: '1'}\nname: x\nscenarios: []\n",
         v + "setup，emptySetup）：setup 至少需要一个步骤"},
        {"blank context note", kValid + "contextNotes: ['  ']\n",
         v + "contextNotes[0]，invalidContextNote）：contextNotes 每条必须为 1–500 字符"},
    };
    // The detail is compared whole, so a case also fails when a rule other than the intended one
    // speaks first.
    for (const auto& c : cases) EXPECT_EQ(detail_of(c.text), c.detail) << c.name;
}

TEST(ExplorationScript, ReaderMessagesNameTheMemberAndPosition) {
    // Common start of a reader message; the position as line and column, counted from 1, and then
    // the member path follow.
    const std::string y = "探索剧本 YAML 无法解析：";
    const std::vector<RuleCase> cases = {
        {"unknown variant", replaced(kValid, "        stopAt: beforeSubmit", "        stopAt: beforeSubmit\n      - surface: b\n        stopAt: afteropen"),
         y + "第 17 行第 17 列：scenarios[0].evidencePlan[1].stopAt: unknown variant `afteropen`, expected one of `afterOpen`, `beforeSubmit`, `beforeConfirm`"},
        {"document kind", replaced(kValid, "    title: 正常登录", "    title: 正常登录\n    documentKind: User"),
         y + "第 13 行第 19 列：scenarios[0].documentKind: unknown variant `User`, expected one of `user`, `developer`, `operations`"},
        {"cases and scenarios", kValid + "cases: []\n", y + "第 26 行第 1 列：duplicate field `scenarios`"},
        {"unknown script member", kValid + "knownGaps: []\n",
         y + "第 26 行第 1 列：unknown field `knownGaps`, expected one of `version`, `kind`, `owner`, `name`, `description`, `baseUrl`, "
             "`contextNotes`, `setup`, `cases`, `scenarios`, `uncoveredAreas`"},
        {"missing scenarios", "version: 2\nkind: explorationScript\nowner: {kind: node, id: '1'}\nname: x\n",
         y + "第 1 行第 1 列：missing field `scenarios`"},
        {"missing version first", "name: x\n", y + "第 1 行第 1 列：missing field `version`"},
        {"empty text", "", y + "第 1 行第 1 列：missing field `version`"},
        {"empty owner", replaced(kValid, "owner: {kind: node, id: 12}", "owner:"), y + "第 3 行第 7 列：owner: missing field `kind`"},
        {"version too large", replaced(kValid, "version: 2", "version: 4294967296"),
         y + "第 1 行第 10 列：version: invalid value: integer `4294967296`, expected u32"},
        {"boolean spelling", replaced(kValid, "    title: 正常登录", "    title: 正常登录\n    inheritPreviousState: yes"),
         y + "第 13 行第 27 列：scenarios[0].inheritPreviousState: invalid type: string \"yes\", expected a boolean"},
        {"step as sequence", replaced(kValid, "      - action: fill\n", "      - [fill]\n      - action: fill\n"),
         y + "第 17 行第 9 列：scenarios[0].steps[0]: invalid type: sequence, expected struct IrStep"},
        {"repeated title", replaced(kValid, "    title: 正常登录", "    title: 正常登录\n    title: 正常登录"),
         y + "第 13 行第 5 列：scenarios[0]: duplicate field `title`"},
        {"unknown step member", replaced(kValid, "        expected: 出现欢迎语", "        selector: x"),
         y + "第 25 行第 9 列：scenarios[0].steps[2]: unknown field `selector`, expected one of `action`, `locator`, `value`, "
             "`expected`, `functionCall`, `description`, `sourceHint`, `verification`, `failureKind`, `result`"},
        {"two documents", kValid + "---\nname: y\n",
         y + "第 26 行第 1 列：deserializing from YAML containing more than one document is not supported"},
        {"capital strategy", replaced(kValid, "strategy: css", "strategy: Css"),
         y + "第 24 行第 29 列：scenarios[0].steps[2].locator.strategy: unknown variant `Css`, expected one of `css`, `text`, "
             "`ai-ref`, `ai_ref`, `airref`, `ref`, `test-id`, `testId`, `test_id`, `testid`, `accessibility-id`, "
             "`accessibilityId`, `accessibility_id`, `accessibilityid`, `id`, `x-path`, `xPath`, `x_path`, `xpath`, `hypium`"},
    };
    for (const auto& c : cases) EXPECT_EQ(detail_of(c.text), c.detail) << c.name;
}

TEST(ExplorationScript, LinePrePassQuotesAtAndBacktickValues) {
    // YAML reserves @ and the backtick at the start of a plain scalar, so such a value has to be
    // quoted before parsing.
    EXPECT_EQ(quote_script_lines("    value: @click\n"), "    value: '@click'\n");
    // The list dash and the CRLF ending stay outside the quotes.
    EXPECT_EQ(quote_script_lines("  - `cmd`\r\n"), "  - '`cmd`'\r\n");
    // A quote inside is doubled, as single-quoted YAML requires.
    EXPECT_EQ(quote_script_lines("note: @it's"), "note: '@it''s'");
    // An @ further inside the value is legal YAML, so the line stays as it is.
    EXPECT_EQ(quote_script_lines("note: it's @home"), "note: it's @home");
    // A line that itself starts with @ is quoted whole, which turns the key and value into one
    // string.
    EXPECT_EQ(quote_script_lines("@key: value"), "'@key: value'");
    // The pass matches one blank after the colon; with two, the line is left alone. The nested
    // dashes below are not matched either.
    EXPECT_EQ(quote_script_lines("value:  @x"), "value:  @x");
    // What looks like a comment ends up within the quotes and so becomes part of the value.
    EXPECT_EQ(quote_script_lines("value: @x # note"), "value: '@x # note'");
    EXPECT_EQ(quote_script_lines("- - @x"), "- - @x");
    // Shows that the reader runs this pass itself, since YAML would refuse the bare value.
    EXPECT_EQ(detail_of(replaced(kValid, "value: alice", "value: @alice")), "(accepted)");
}

TEST(ExplorationScript, ScriptDescriptionGoesToOneBlankStep) {
    // Both steps lack a description while the script has one, which leaves the reader to choose
    // the step that receives it.
    const std::string base = R"(version: 2
kind: explorationScript
owner: {kind: node, id: '1'}
name: x
description: 进入首页
setup:
  - action: navigate
    value: https://a.test
scenarios:
  - scenarioId: s
    title: t
    steps:
      - action: scroll
)";
    auto script = parse_exploration_script(base);
    // Setup is looked at before the scenarios: its one blank step takes the script's text, and the
    // scroll step falls back to its default.
    EXPECT_EQ(script.setup[0].description, "进入首页");
    EXPECT_EQ(script.scenarios[0].steps[0].description, "滚动页面");

    // With the setup step described, the scenario's single blank step is the one that takes the
    // text.
    script = parse_exploration_script(replaced(base, "    value: https://a.test", "    value: https://a.test\n    description: 打开"));
    EXPECT_EQ(script.scenarios[0].steps[0].description, "进入首页");

    // Two blank steps in the scenario give no clear choice, so neither takes the text. Both would
    // default to the same words, and the second gets its position added.
    script = parse_exploration_script(replaced(replaced(base, "    value: https://a.test", "    value: https://a.test\n    description: 打开"),
                                               "      - action: scroll", "      - action: scroll\n      - action: scroll"));
    EXPECT_EQ(script.scenarios[0].steps[0].description, "滚动页面");
    EXPECT_EQ(script.scenarios[0].steps[1].description, "滚动页面（第 2 步）");

    // YAML turns the escape in the double quotes into a real line break. A step description has to
    // be a single line, so the text is not passed on and the default stands.
    script = parse_exploration_script(replaced(base, "description: 进入首页", "description: \"进入\\n首页\""));
    EXPECT_EQ(script.setup[0].description, "打开页面");
}

TEST(ExplorationScript, DefaultDescriptions) {
    auto step = [](IrAction action, std::optional<IrLocator> locator = std::nullopt, std::string description = {}) {
        IrStep s;
        s.action = action;
        s.locator = std::move(locator);
        s.description = std::move(description);
        return s;
    };
    // The order matters, because a default must not repeat a description already used, and the
    // added number is the step's place in the list.
    std::vector<IrStep> steps{
        step(IrAction::Click, IrLocator{LocatorStrategy::Text, "  保存 "}),
        step(IrAction::Click, IrLocator{LocatorStrategy::Css, "#a"}),
        step(IrAction::Navigate, IrLocator{LocatorStrategy::Text, "x"}),
        step(IrAction::Wait, IrLocator{LocatorStrategy::Text, "x"}),
        step(IrAction::Click, IrLocator{LocatorStrategy::Text, "保存"}),
        step(IrAction::Click, IrLocator{LocatorStrategy::Text, "Save Yaml"}),
        step(IrAction::Click, IrLocator{LocatorStrategy::Text, std::string(31, 'a')}),
        step(IrAction::Press, std::nullopt, " 按下按键 "),
        step(IrAction::Press),
        step(IrAction::Scroll, std::nullopt, "   "),
    };
    default_ir_step_description(steps);
    // Step 1 trims the locator text. Step 5 would repeat step 1, so it drops to the general
    // wording, which step 2 already has, and becomes "第 5 步". "Save Yaml" reads as code and 31
    // characters are too long for a name, so steps 6 and 7 go the same way. Step 8 keeps its own
    // text with the blanks around it, yet counts trimmed, which makes step 9 take a number. Step
    // 10 was blank and is filled.
    const std::vector<std::string> expected{"点击「保存」", "点击页面控件", "打开页面", "等待页面加载", "点击页面控件（第 5 步）",
                                            "点击页面控件（第 6 步）", "点击页面控件（第 7 步）", " 按下按键 ",
                                            "按下按键（第 9 步）", "滚动页面"};
    for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(steps[i].description, expected[i]) << i;
}

TEST(ExplorationScript, HostileAliasesAreRefusedQuickly) {
    // Searching backwards from position 0 tests whether the message starts with this text. Column
    // 14 is the *a inside the list that &a names.
    EXPECT_EQ(detail_of("version: 2\nkind: &a [x, *a]\n").rfind("探索剧本 YAML 无法解析：第 2 行第 14 列：cyclic alias", 0), 0u)
        << detail_of("version: 2\nkind: &a [x, *a]\n");
    // Ten lists, b to k, each name the one before ten times. Fully expanded, k would hold 10 to
    // the power of 11 scalars from a few hundred bytes of text, so the reader has to stop by
    // counting nodes while it expands.
    std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    for (char name = 'b'; name <= 'k'; ++name) {
        bomb += std::string(1, name) + ": &" + name + " [";
        for (int i = 0; i < 10; ++i) bomb += std::string(i ? ", " : "") + "*" + static_cast<char>(name - 1);
        bomb += "]\n";
    }
    EXPECT_NE(detail_of(bomb).find("more than 100000 nodes"), std::string::npos);
    // Nesting has a limit of its own: 200 open brackets hold few nodes but would need 200 levels
    // of recursion.
    std::string deep(200, '[');
    deep += std::string(200, ']');
    EXPECT_NE(detail_of("version: " + deep).find("recursion limit exceeded"), std::string::npos);
}

}  // namespace
}  // namespace qorva::exploration
