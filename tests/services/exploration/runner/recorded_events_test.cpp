// The pure rules of the page toolbar and of recorded events: action names,
// the set-state script, step titles and details, repeated scrolls, page
// changes worth a frame, and the base64 of screenshot answers.
#include <gtest/gtest.h>

#include "services/exploration/runner/page_scripts.hpp"
#include "services/exploration/runner/recorded_events.hpp"
#include "services/exploration/runner/toolbar.hpp"

namespace qorva::exploration {
namespace {

// Checks the rules that turn page answers and recorded events into session commands, step texts
// and frame choices, without a runner or a database. Toolbar answers are parsed from JSON and
// reduced to short words, so that a table can compare commands of different types; "explore+" and
// "explore-" tell recording on from off. The scroll and page-change rules depend on what came
// before, so their tests pass that earlier state in by hand.
std::string action_name(const std::optional<ExplorationRunCommand>& action) {
    if (!action) return "none";
    if (std::holds_alternative<StopSessionCommand>(*action)) return "stop";
    if (std::holds_alternative<RunWorkflowCommand>(*action)) return "auto";
    if (std::holds_alternative<StopAutoCommand>(*action)) return "stopAuto";
    if (const auto* set = std::get_if<SetRecordingCommand>(&*action)) return set->recording ? "explore+" : "explore-";
    return "other";
}

TEST(Toolbar, PageAnswersBecomeActionsComparedExactly) {
    // Names must match exactly, so "Stop" gives no command. For "explore", only the boolean false
    // switches recording off: a missing member or the text "false" still switches it on. An answer
    // without an action, such as {"recording":false}, gives nothing.
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"("stop")", "stop"},
        {R"("auto")", "auto"},
        {R"("stopAuto")", "stopAuto"},
        {R"("explore")", "explore+"},
        {R"({"action":"explore"})", "explore+"},
        {R"({"action":"explore","recording":true})", "explore+"},
        {R"({"action":"explore","recording":"false"})", "explore+"},
        {R"({"action":"explore","recording":false})", "explore-"},
        {R"({"action":"stop"})", "stop"},
        {R"("Stop")", "none"},
        {R"("pause")", "none"},
        {"42", "none"},
        {R"({"recording":false})", "none"},
        {"null", "none"},
    };
    for (const auto& [answer, expected] : cases) {
        EXPECT_EQ(action_name(toolbar_action_from_answer(Json::parse(answer))), expected) << answer;
    }
}

TEST(Toolbar, TheSetStateScriptCarriesTheStateInItsMemberOrder) {
    // The script first tests that the page has the function, so it does nothing where the toolbar
    // is not loaded. Without a status text the default one is sent.
    EXPECT_EQ(toolbar_state_script(std::nullopt, false, false, false),
              R"(window.__qorvaSetToolbarState && window.__qorvaSetToolbarState({"auto":false,"recording":false,)"
              R"("statusText":"等待用户操作","waiting":false});)");
    EXPECT_NE(toolbar_state_script(std::string("录制中"), true, false, true).find(R"("recording":true,"statusText":"录制中","waiting":true)"),
              std::string::npos);
}

TEST(RecordedEvents, StepsAreDescribedByKindTargetPageAndPath) {
    // The detail joins selector, page title and path and leaves out what is missing, with "/" as
    // the default path. A target named like the action is not repeated, so the title is "点击"
    // alone. An unknown kind is described as a navigation.
    const struct {
        const char* event;
        const char* title;
        const char* detail;
    } cases[] = {
        {R"({"kind":"click","path":"/login","pageTitle":" Login ","target":{"name":"Save","selector":"#save"}})",
         "点击 · Save", "#save · Login · /login"},
        {R"({"kind":"click","path":"/","target":{"name":"点击"}})", "点击", "/"},
        {R"({"kind":"input","path":"/a","hierarchyNote":"敏感输入字段，未记录字段值"})", "输入敏感信息", "/a"},
        {R"({"kind":"scroll","path":"/list"})", "滚动页面", "/list"},
        {R"({"kind":"teleport"})", "页面导航", "/"},
        {"{}", "页面导航", "/"},
    };
    for (const auto& c : cases) {
        const auto description = describe_recorded_event(Json::parse(c.event));
        EXPECT_EQ(description.title, c.title) << c.event;
        EXPECT_EQ(description.detail, c.detail) << c.event;
    }
}

TEST(RecordedEvents, RepeatedScrollsOnOnePathAreSkipped) {
    // Carries the path of the last scroll from call to call, so the order of the calls below
    // matters.
    std::optional<std::string> last;
    const auto scroll = [](const char* path) { return Json{{"kind", "scroll"}, {"path", path}}; };
    EXPECT_FALSE(skip_repeated_scroll(scroll("/a"), last));
    EXPECT_TRUE(skip_repeated_scroll(scroll("/a"), last));
    EXPECT_FALSE(skip_repeated_scroll(scroll("/b"), last));
    // A click is never skipped and clears the remembered path. The scroll on "/b" that follows is
    // therefore kept, although the same path was scrolled just before the click.
    EXPECT_FALSE(skip_repeated_scroll(Json{{"kind", "click"}}, last));
    EXPECT_FALSE(last.has_value());
    EXPECT_FALSE(skip_repeated_scroll(scroll("/b"), last));
}

TEST(RecordedEvents, TheNewestUncapturedPageChangeGetsTheFrame) {
    const std::vector<RecordedStep> steps{{"navigation", "/a", "", 1}, {"click", "/a", "", 2}, {"navigation", "/b", "", 3}};
    // The newest change is already captured: the older one is taken.
    const auto change = find_uncaptured_page_change(steps, std::string("navigation:/b"));
    ASSERT_TRUE(change.has_value());
    EXPECT_EQ(change->step.sequence, 1u);
    // A navigation is keyed by kind and path, and a dialog by kind and sequence, as in "dialog:7".
    // Two dialogs on one path thus stay apart.
    EXPECT_EQ(change->key, "navigation:/a");
    EXPECT_EQ(find_uncaptured_page_change(steps, std::nullopt)->key, "navigation:/b");
    const std::vector<RecordedStep> dialog{{"dialog", "/a", "", 7}};
    EXPECT_EQ(find_uncaptured_page_change(dialog, std::nullopt)->key, "dialog:7");
    // A click alone is no page change, so there is nothing to take a frame of.
    EXPECT_FALSE(find_uncaptured_page_change({{"click", "/a", "", 1}}, std::nullopt).has_value());
}

TEST(RecorderScript, AppendsToThePageEventList) {
    // Looks only for the name of the list the script shares with the page, and does not run the
    // script.
    EXPECT_NE(load_recorder_script().find("__qorvaEvents"), std::string::npos);
}

}  // namespace
}  // namespace qorva::exploration
