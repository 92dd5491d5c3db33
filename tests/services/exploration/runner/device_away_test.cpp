// Whether the device is still away, as the session tells it after each
// answer of the scripted runner: a failure of the device itself marks it
// away, and any other answer of the device (a success, or a refusal the
// device gave, such as an element it does not show) says it is back. An
// answer that carries no code of the runner's, a refusal the runner gave
// before asking the device, or a screen it could not read says nothing
// either way.
#include "services/exploration/runner/runner_session.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "services/exploration/runner/runner_failure.hpp"
#include "support/test_support.hpp"

namespace qorva::exploration {
namespace {

TEST(DeviceAway, EveryAnswerOfTheDeviceTellsWhetherItIsStillAway) {
    struct Step {
        const char* what;
        Json answer;         // as the fake runner is scripted to give it
        const char* away;    // the runner code still told afterwards; "" when back
    };
    const std::vector<Step> steps = {
        {"the device goes offline", Json{{"code", "deviceOffline"}}, "deviceOffline"},
        {"an answer without a code the session keeps", Json{{"code", "device Offline"}}, "deviceOffline"},
        {"the device answers that nothing matches", Json{{"code", "elementNotFound"}}, ""},
        {"the app is not in front", Json{{"code", "appNotForeground"}}, "appNotForeground"},
        {"the runner refuses a locator before asking the device", Json{{"code", "selectorInvalid"}},
         "appNotForeground"},
        {"the screen could not be read", Json{{"code", "dumpFailed"}}, "appNotForeground"},
        {"the device answers that the element is disabled", Json{{"code", "elementDisabled"}}, ""},
        {"the device goes offline again", Json{{"code", "deviceOffline"}}, "deviceOffline"},
        {"a success", Json{{"result", "configured"}}, ""},
    };
    qorva::testing::TempDir temp;
    qorva::testing::write_text_file(temp.path() / "runner.js", "// the fake ignores its script\n");
    Json answers = Json::array();
    for (const auto& step : steps) answers.push_back(step.answer);
    qorva::testing::write_text_file(temp.path() / "answers.json", Json{{"mobile configure", answers}}.dump());
    qorva::testing::EnvGuard scripted("FAKE_RUNNER_ANSWERS", (temp.path() / "answers.json").string());
    RunnerLaunch launch{qorva::testing::built_program("tests/services/exploration/fake_runner"), temp.path() / "runner.js",
                        temp.path()};
    auto runner = RunnerSession::spawn(launch, {});
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        try {
            runner->send("mobile", "configure", Json::object());
        } catch (const RunnerCommandError&) {
            // Each failure is the step's own; what is told after it is the check.
        }
        const auto told = runner->device_failure();
        EXPECT_EQ(told ? told->runner_code : std::string(), step.away);
    }
    runner->close();
}

}  // namespace
}  // namespace qorva::exploration
