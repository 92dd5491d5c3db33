// What a failed runner command tells the user and the agent: the runner's
// own code of the failure as a detail beside the runner error, worded in
// both of the interface's languages, and the agent's text that leads with it.
#include "services/exploration/runner/runner_failure.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/json.hpp"
#include "services/exploration/runner/runner_session.hpp"
#include "support/test_support.hpp"

namespace qorva::exploration {
namespace {

TEST(RunnerFailure, EachCodeOfTheAndroidLayerHasItsDetailWordedInTheInterface) {
    struct Case {
        std::string code;
        bool device;          // nothing on the screen can be reached until the user acts
        std::string in_words;  // what the English words must name
    };
    const std::vector<Case> cases = {
        {"adbMissing", true, "adb was not found"},
        {"adbTimeout", true, "did not answer in time"},
        {"adbFailed", true, "adb failed"},
        {"deviceNotFound", true, "host:port"},
        {"deviceOffline", true, "The device is offline"},
        {"deviceUnauthorized", true, "Allow USB debugging"},
        {"deviceNoPermissions", true, "udev rule"},
        {"deviceNotBooted", true, "did not finish booting"},
        {"appNotForeground", false, "did not come to the front"},
        {"appStartFailed", false, "could not be started"},
        {"appNotInstalled", false, "not installed"},
        {"installFailed", false, "could not be installed"},
        {"dumpFailed", false, "could not be read"},
        {"screenshotFailed", false, "could not be photographed"},
        {"sensitivityCheckFailed", false, "no sign of a password"},
        {"elementNotFound", false, "No element"},
        {"elementNotVisible", false, "not visible"},
        {"elementOffScreen", false, "outside the device's screen"},
    };
    const auto words = qorva::testing::web_message_keys();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const auto detail = runner_failure_detail(c.code);
        ASSERT_TRUE(detail);
        EXPECT_EQ(detail->code, "server.exploration.runnerReason." + c.code);
        EXPECT_TRUE(detail->params.empty());
        ASSERT_TRUE(detail->fallback);
        EXPECT_NE(detail->fallback->find(c.in_words), std::string::npos) << *detail->fallback;
        EXPECT_TRUE(words.contains(detail->code)) << detail->code << " has no words in the web interface";
        EXPECT_EQ(is_device_failure(c.code), c.device);
    }
    // Codes of the browser's runner or of nothing known have no detail: the code's own words stand.
    for (const std::string other : {"", "failed", "actionTimeout", "timeout", "maskFailed", "DeviceOffline", "device"}) {
        EXPECT_FALSE(runner_failure_detail(other)) << other;
        EXPECT_FALSE(is_device_failure(other)) << other;
    }
}

TEST(RunnerFailure, TheMobileRunnerErrorsAndTheAddressRefusalHaveWords) {
    const auto words = qorva::testing::web_message_keys();
    for (const char* key : {"server.exploration.mobile.runnerFailed", "server.exploration.mobile.runnerTimeout",
                            "server.exploration.mobile.runnerStopped", "server.exploration.mobile.runnerUnhealthy",
                            "server.exploration.mobile.runnerUnavailable", "error.exploration.deviceAddressInvalid"}) {
        EXPECT_TRUE(words.contains(key)) << key << " has no words in the web interface";
    }
}

TEST(RunnerFailure, TheAgentReadsTheDevicesFailureNotOnlyThatTheRunnerFailed) {
    const ApiError failed = bad_gateway("exploration.runnerFailed");
    struct Case {
        std::string runner_code;
        std::string reason;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"deviceOffline", "the device is offline",
         "Exploration runner failed [deviceOffline]: The device is offline: it went away or lost its connection. Reconnect it "
         "(USB cable or network address) and try again; no screen can be observed or photographed until then. (the device is "
         "offline)"},
        {"appNotForeground", "",
         "Exploration runner failed [appNotForeground]: The app did not come to the front on the device. Unlock the device and "
         "check that the app opens."},
        {"failed", "no element matches selector \"#x\"", "Exploration runner failed: no element matches selector \"#x\""},
        {"", "", "Exploration runner failed."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(runner_failure_text(failed, c.runner_code, c.reason), c.text) << c.runner_code;
        // The same read from the error the runner session throws.
        EXPECT_EQ(runner_failure_text(RunnerCommandError(failed, c.reason, c.runner_code)), c.text) << c.runner_code;
    }
    EXPECT_EQ(runner_failure_text(bad_gateway("exploration.runnerTimeout")), "Exploration runner timeout.");
}

// The codes are the runner's answers to the commands it refuses before any
// input reaches the device: the runner's own tests send each command of the
// shared table and check its code and that the device received nothing.
TEST(RunnerFailure, ARefusalBeforeAnyInputIsNoActionThatMayHaveHappened) {
    const Json table = parse_json_strict(qorva::testing::read_text_file(
        std::filesystem::path(QORVA_TEST_SOURCE_DIR) / "tests/fixtures/runner_refusals_before_input.json"));
    ASSERT_FALSE(table.at("cases").empty());
    for (const auto& refusal : table.at("cases")) {
        EXPECT_TRUE(is_refused_before_input(refusal.at("code").get<std::string>()))
            << refusal.at("what").get<std::string>() << ": " << refusal.at("code").get<std::string>();
    }
    // A device that went away, a time-out or a screen that could not be read may have taken the input.
    for (const char* code : {"deviceOffline", "adbTimeout", "adbFailed", "dumpFailed", "elementOffScreen", "", "failed"}) {
        EXPECT_FALSE(is_refused_before_input(code)) << code;
    }
}

TEST(RunnerFailure, TheErrorBodyCarriesTheDetailBesideTheCode) {
    const ApiError failed = bad_gateway("exploration.runnerFailed");
    const Json body = runner_failure_body(RunnerCommandError(failed, "the device is offline", "deviceOffline"));
    EXPECT_EQ(body.dump(), R"({"code":"exploration.runnerFailed","message":"Exploration runner failed.",)"
                           R"("detailI18n":{"code":"server.exploration.runnerReason.deviceOffline","fallback":")" +
                               *runner_failure_detail("deviceOffline")->fallback + R"("}})");
    // The runner's own words never reach the body.
    EXPECT_EQ(body.dump().find("the device is offline"), std::string::npos);
    EXPECT_EQ(runner_failure_body(RunnerCommandError(failed, "boom", "boom")).dump(), failed.body());
}

}  // namespace
}  // namespace qorva::exploration
