// The dispatch of one action as runner commands (against the scripted fake
// runner, whose request log shows exactly what was sent), the settle wait on
// a scripted clock, and the outcome rules.
#include <gtest/gtest.h>

#include <fstream>

#include "services/exploration/actions/action_dispatch.hpp"
#include "services/exploration/actions/action_outcome.hpp"
#include "services/exploration/runner/runner_session.hpp"
#include "support/test_support.hpp"

namespace qorva::exploration {
namespace {

using namespace std::chrono_literals;

using qorva::testing::status_and_code_of;

// Each test runs against its own fake runner, which logs requests to a file in the temp directory.
// A test dispatches through run() and then reads the log with sent().
class Dispatch : public ::testing::Test {
protected:
    // The log path is handed over in an environment variable, so it has to be set before the
    // runner is spawned. As a member initialiser it is in place when the constructor body starts.
    Dispatch() : log_env_("FAKE_RUNNER_LOG", (temp_.path() / "requests.log").string()) {
        // The launch takes a script path, so a placeholder is written there; the program that runs
        // is the built fake.
        qorva::testing::write_text_file(temp_.path() / "runner.js", "// ignored\n");
        runner_ = RunnerSession::spawn(RunnerLaunch{qorva::testing::built_program("tests/services/exploration/fake_runner"),
                                                    temp_.path() / "runner.js", temp_.path()});
    }
    // The body runs before the members are destroyed, so the runner is closed while its directory
    // and log file still exist.
    ~Dispatch() override { runner_->close(); }

    // The requests sent since the last call, without their ids.
    std::vector<Json> sent() {
        // The log is read from the start on each call and lines already returned are skipped. If
        // the first call finds five lines, seen_ becomes 5 and the next call starts at index 5.
        // With no new lines, or no log file yet, the result is empty, which is how the tests show
        // that nothing was sent.
        std::vector<Json> out;
        std::ifstream file(temp_.path() / "requests.log");
        std::size_t index = 0;
        for (std::string line; std::getline(file, line); ++index) {
            if (index < seen_) continue;
            Json request = Json::parse(line);
            // The id belongs to the single request and would get in the way of comparing with
            // fixed text.
            request.erase("id");
            out.push_back(request);
        }
        seen_ = index;
        return out;
    }

    // Returns the dispatch result as it is and lets its errors through. Leaving out value or
    // expected passes nullopt, not an empty string.
    Json run(bool mobile, std::string action, std::optional<IrLocator> locator, std::optional<std::string> value = {},
             std::optional<std::string> expected = {}) {
        return dispatch_runner_action(*runner_, mobile, action, locator, value, expected);
    }

    // The order of these members matters: log_env_ is initialised from the path of temp_, so temp_
    // has to come first.
    qorva::testing::TempDir temp_;
    qorva::testing::EnvGuard log_env_;
    std::unique_ptr<RunnerSession> runner_;
    std::size_t seen_ = 0;
};

// Members by name: the order of a request line is the runner layer's.
std::string sorted(const Json& value) { return to_sorted_json_text(value); }
// The expected text goes through the same sorting as the request, so its members may be written in
// any order.
std::string sorted(const char* text) { return to_sorted_json_text(parse_json_strict(text)); }

IrLocator loc(LocatorStrategy strategy, std::string value) { return IrLocator{strategy, std::move(value)}; }

// A browser action goes out as one execute command with selector, ref, value and expected all
// present, null where unset. Navigation has a command of its own.
TEST_F(Dispatch, BrowserCommands) {
    run(false, "fill", loc(LocatorStrategy::Css, "#name"), "Ann");
    run(false, "click", loc(LocatorStrategy::Ref, "e7"));
    run(false, "click", loc(LocatorStrategy::Css, " .btn "));
    run(false, "hover", std::nullopt, std::nullopt, "seen");
    run(false, "navigate", std::nullopt, " https://app.test/a ");
    const auto requests = sent();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(sorted(requests[0]),
              sorted(R"({"action":"fill","selector":"#name","ref":null,"value":"Ann","expected":null,"domain":"browser","command":"execute"})"));
    // A Ref locator travels in ref, and selector is then an empty string, not null.
    EXPECT_EQ(requests[1]["selector"], "");
    EXPECT_EQ(requests[1]["ref"], "e7");
    EXPECT_EQ(requests[2]["selector"], " .btn ");  // the browser gets the selector as written
    EXPECT_EQ(requests[3]["action"], "hover");
    EXPECT_EQ(requests[3]["expected"], "seen");
    EXPECT_EQ(requests[4]["command"], "navigate");
    // The browser address is sent with its blanks, unlike the mobile one, which is trimmed.
    EXPECT_EQ(requests[4]["url"], " https://app.test/a ");

    EXPECT_EQ(status_and_code_of([&] { run(false, "click", loc(LocatorStrategy::Hypium, "x")); }), "400 exploration.locatorUnsupported");
    // The wait is done on this side and never reaches the runner. A value of 0 keeps the test from
    // really waiting.
    EXPECT_EQ(run(false, "wait", std::nullopt, "0"), "waited 0ms");
    EXPECT_TRUE(sent().empty());
}

// On mobile the locator's value decides how it is sent. Values such as e12 or @e5 go out as ref,
// whatever strategy they came with; others become a trimmed selector. The word email also starts
// with an e but has no number after it, so it stays a selector.
TEST_F(Dispatch, MobileCommands) {
    run(true, "click", loc(LocatorStrategy::Css, " .btn "));
    run(true, "click", loc(LocatorStrategy::Css, "e12"));
    run(true, "press", loc(LocatorStrategy::Text, "@e5"), "Enter");
    // A fill without a value sends an empty string, so the value member is always there.
    run(true, "fill", loc(LocatorStrategy::Css, "email"));
    run(true, "scroll", loc(LocatorStrategy::TestId, "list"), "UP");
    // An unknown direction falls back to down, and UP above is lowered to up. A test id becomes
    // the until condition id=list, but an element ref such as e3.1 adds no until at all.
    run(true, "scroll", loc(LocatorStrategy::Css, "e3.1"), "sideways");
    run(true, "navigate", std::nullopt, "  app://home  ");
    const auto requests = sent();
    ASSERT_EQ(requests.size(), 7u);
    EXPECT_EQ(sorted(requests[0]), sorted(R"({"selector":".btn","domain":"mobile","command":"interactions.click"})"));
    EXPECT_EQ(sorted(requests[1]), sorted(R"({"ref":"e12","domain":"mobile","command":"interactions.click"})"));
    EXPECT_EQ(sorted(requests[2]), sorted(R"({"ref":"@e5","key":"Enter","domain":"mobile","command":"interactions.press"})"));
    EXPECT_EQ(sorted(requests[3]), sorted(R"({"selector":"email","value":"","domain":"mobile","command":"interactions.fill"})"));
    EXPECT_EQ(sorted(requests[4]),
              sorted(R"({"direction":"up","amount":1,"settle":true,"until":"id=list","domain":"mobile","command":"scroll"})"));
    EXPECT_EQ(sorted(requests[5]), sorted(R"({"direction":"down","amount":1,"settle":true,"domain":"mobile","command":"scroll"})"));
    EXPECT_EQ(sorted(requests[6]), sorted(R"({"url":"app://home","timeoutMs":30000,"domain":"mobile","command":"apps.openUrl"})"));

    // A blank address counts as missing, and so does a locator made of blanks. Hover and select
    // are refused here although they come with a usable locator.
    const std::vector<std::pair<std::function<void()>, const char*>> refused = {
        {[&] { run(true, "navigate", std::nullopt, "   "); }, "400 exploration.valueRequired"},
        {[&] { run(true, "select", loc(LocatorStrategy::Css, "#a"), "x"); }, "400 exploration.actionUnsupported"},
        {[&] { run(true, "function", std::nullopt); }, "400 exploration.actionUnsupported"},
        {[&] { run(true, "hover", loc(LocatorStrategy::Css, "#a")); }, "400 exploration.actionUnsupported"},
        {[&] { run(true, "click", std::nullopt); }, "400 exploration.locatorRequired"},
        {[&] { run(true, "fill", loc(LocatorStrategy::Css, "  ")); }, "400 exploration.locatorRequired"},
    };
    for (const auto& [action, expected] : refused) EXPECT_EQ(status_and_code_of(action), expected);
    EXPECT_TRUE(sent().empty());  // a refused action sends nothing
}

// A press needs a key or an element. The key is trimmed, a blank key is left out of the request,
// and a blank locator is ignored when there is a key.
TEST_F(Dispatch, MobilePressCarriesItsKey) {
    run(true, "press", std::nullopt, " Back ");
    run(true, "press", loc(LocatorStrategy::Css, "  "), "KEYCODE_HOME");
    run(true, "press", loc(LocatorStrategy::Id, "search"), "Enter");
    run(true, "press", loc(LocatorStrategy::Css, "e4"));
    run(true, "press", loc(LocatorStrategy::Css, "e4"), "  ");
    const auto requests = sent();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(sorted(requests[0]), sorted(R"({"key":"Back","domain":"mobile","command":"interactions.press"})"));
    EXPECT_EQ(sorted(requests[1]), sorted(R"({"key":"KEYCODE_HOME","domain":"mobile","command":"interactions.press"})"));
    EXPECT_EQ(sorted(requests[2]), sorted(R"({"selector":"id=search","key":"Enter","domain":"mobile","command":"interactions.press"})"));
    EXPECT_EQ(sorted(requests[3]), sorted(R"({"ref":"e4","domain":"mobile","command":"interactions.press"})"));
    EXPECT_EQ(sorted(requests[4]), sorted(R"({"ref":"e4","domain":"mobile","command":"interactions.press"})"));
    // Neither a key nor an element: nothing to press.
    EXPECT_EQ(status_and_code_of([&] { run(true, "press", std::nullopt); }), "400 exploration.locatorRequired");
    EXPECT_EQ(status_and_code_of([&] { run(true, "press", std::nullopt, " "); }), "400 exploration.locatorRequired");
    EXPECT_TRUE(sent().empty());
}

TEST(DispatchRules, SelectorsLocatorsAndWaits) {
    EXPECT_EQ(locator_to_selector({LocatorStrategy::TestId, "a\"b\\"}), "[data-testid=\"a\\\"b\\\\\"]");
    EXPECT_EQ(locator_to_selector({LocatorStrategy::AccessibilityId, "Save"}), "[aria-label=\"Save\"]");
    EXPECT_EQ(locator_to_selector({LocatorStrategy::Id, "x"}), "[id=\"x\"]");
    EXPECT_EQ(locator_to_selector({LocatorStrategy::Text, " Go "}), "text= Go ");
    EXPECT_EQ(locator_to_selector({LocatorStrategy::XPath, "//a"}), "xpath=//a");
    // The mobile form differs from the browser selector above: the same accessibility id gives
    // label=Save here and an aria-label selector there.
    EXPECT_EQ(to_json_text(build_runner_locator(IrLocator{LocatorStrategy::AccessibilityId, "Save"})), R"({"selector":"label=Save"})");
    EXPECT_EQ(to_json_text(build_runner_locator(IrLocator{LocatorStrategy::Hypium, "btn"})), R"({"ref":"btn"})");
    EXPECT_EQ(to_json_text(build_runner_locator(IrLocator{LocatorStrategy::Css, "e"})), R"({"selector":"e"})");

    // Text that is not a plain non-negative number gives the default of 1000 ms; blanks around it
    // and a leading plus are accepted. A value above the cap is cut, so 45000 becomes 30000. A
    // number too long for 64 bits counts as unreadable and gives 1000, not the cap.
    const std::vector<std::pair<std::optional<std::string>, std::uint64_t>> browser = {
        {std::nullopt, 1000}, {"abc", 1000}, {"-5", 1000}, {"+", 1000}, {"", 1000}, {" 250 ", 250},
        {"+250", 250},        {"45000", 30000}, {"99999999999999999999999", 1000}, {"0", 0},
    };
    for (const auto& [value, millis] : browser) EXPECT_EQ(parse_wait_millis(value), millis) << value.value_or("<none>");
    // The mobile cap is 60000, so 45000 passes unchanged and 99999 is cut.
    EXPECT_EQ(parse_wait_millis("45000", kMobileWaitCapMs), 45000u);
    EXPECT_EQ(parse_wait_millis("99999", kMobileWaitCapMs), 60000u);
    for (const auto* action : {"click", "press", "select"}) EXPECT_TRUE(is_interaction_action(action));
    // Names are compared with their case, and fill does not count as an interaction.
    for (const auto* action : {"fill", "Click", "wait", "navigate"}) EXPECT_FALSE(is_interaction_action(action));
}

// A clock that only moves when the settle loop pauses or a probe takes time.
struct ScriptedPage {
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1h;
    std::vector<std::chrono::milliseconds> probe_times;
    std::function<PageProbe(int)> answer;
    int probes = 0;

    // Both functions hold a pointer to this object, so the page must outlive the settle call and
    // must not be copied in between.
    SettleClock clock() {
        return {[this] { return now; }, [this](std::chrono::milliseconds pause) { now += pause; }};
    }
    std::function<PageProbe()> probe() {
        return [this] {
            // The time is noted before the answer is asked for, so a probe that throws is still in
            // the list.
            probe_times.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(now - (std::chrono::steady_clock::time_point{} + 1h)));
            return answer(probes++);
        };
    }
};

// The title is the same in every probe, so a case changes the address, the loading flag or the
// signature and nothing else.
PageProbe probe_at(std::string url, bool loading = false, std::string signature = "s") {
    PageProbe probe;
    probe.url = std::move(url);
    probe.title = "T";
    probe.loading = loading;
    probe.signature = std::move(signature);
    return probe;
}

TEST(Settle, StopsOnceTheAddressAndTitleHoldStill) {
    struct Case {
        const char* name;
        std::function<PageProbe(int)> answer;
        std::vector<int> times;  // ms of every probe taken
    };
    // Probes are 200 ms apart, and the loop ends after 600 ms without a change of address or
    // title. A changing signature doesn't matter. The probe that fails at 400 ms moves the end to
    // 1000. In the last case the address changes for the last time at 600 ms, so the end is 1200.
    const std::vector<Case> cases = {
        {"quiet page", [](int) { return probe_at("/a"); }, {0, 200, 400, 600}},
        {"content keeps changing", [](int i) { return probe_at("/a", false, std::to_string(i)); }, {0, 200, 400, 600}},
        {"a failed probe restarts the quiet time",
         [](int i) {
             if (i == 2) throw bad_gateway("exploration.runnerFailed");
             return probe_at("/a");
         },
         {0, 200, 400, 600, 800, 1000}},
        {"navigation then quiet", [](int i) { return probe_at(i < 3 ? "/a" + std::to_string(i) : "/b"); },
         {0, 200, 400, 600, 800, 1000, 1200}},
    };
    for (const auto& c : cases) {
        ScriptedPage page;
        page.answer = c.answer;
        settle_after_action(page.probe(), page.clock());
        std::vector<int> times;
        for (const auto t : page.probe_times) times.push_back(static_cast<int>(t.count()));
        EXPECT_EQ(times, c.times) << c.name;
    }
    ScriptedPage loading;
    // Address and title hold still here, but a page that keeps loading never counts as quiet, so
    // the time budget has to end the loop.
    loading.answer = [](int) { return probe_at("/a", true); };
    settle_after_action(loading.probe(), loading.clock());
    EXPECT_EQ(loading.probe_times.back(), 5800ms);  // the last check before the 6 s budget
}

// The title matches the one probe_at gives, so a probe and an observation of the same address
// describe the same page.
Observation observed(std::vector<std::string> errors, std::vector<std::string> messages, std::string url = "/a") {
    Observation o;
    o.device_kind = "web";
    o.url = std::move(url);
    o.title = "T";
    o.validation_errors = std::move(errors);
    o.messages = std::move(messages);
    return o;
}

// The scenario name and step number matter: the advice after a runner time-out quotes them.
ActRequest request_of(std::string action) {
    ActRequest request;
    request.request_id = "r";
    request.ir_scenario_id = "login";
    request.ir_step_index = 4;
    request.action = std::move(action);
    return request;
}

TEST(Outcome, FeedbackCertaintyAndDelivery) {
    const Observation before = observed({"旧错误"}, {});
    const PageProbe before_probe = probe_at("/a", false, "before-sig");
    // Builds the two ways of asking the page, a quick probe and a full observation. Passing null
    // marks one that the case should get by without; calling an empty std::function would throw.
    auto page = [](std::function<PageProbe()> probe, std::function<Observation()> observe) { return OutcomePage{probe, observe}; };

    // A new validation error after a fill; the one shown before is not reported.
    DispatchOutcome ok{Json(nullptr), std::nullopt};
    auto fill = classify_action_outcome(ok, request_of("fill"), before, before_probe,
                                        page(nullptr, [] { return observed({"旧错误", "邮箱格式不正确"}, {}); }));
    // The old error is on the page both before and after, so it is subtracted and just the new one
    // remains.
    EXPECT_EQ(fill.feedback.validation_errors, std::vector<std::string>{"邮箱格式不正确"});
    EXPECT_EQ(fill.feedback.status, FeedbackStatus::ValidationError);
    EXPECT_EQ(delivery_status_of(fill.error, "fill", fill.stability.status, fill.feedback), DeliveryStatus::Feedback);
    EXPECT_NE(fill.after_signature, "before-sig");  // taken from the after observation

    // A failed dispatch: the probe's message and the observation's same message count once.
    DispatchOutcome failed{std::nullopt, bad_gateway("exploration.runnerFailed")};
    auto click = classify_action_outcome(
        failed, request_of("click"), before, before_probe,
        page([] { auto p = probe_at("/a", false, "probe-sig"); p.messages = {"已保存"}; return p; },
             [] { return observed({"旧错误"}, {"已保存"}); }));
    EXPECT_EQ(click.feedback.messages, std::vector<std::string>{"已保存"});
    // When dispatch failed but the probe worked, the signature comes from the probe.
    EXPECT_EQ(click.after_signature, "probe-sig");
    EXPECT_EQ(click.stability.uncertain_reason, "动作执行失败，不自动重放");
    EXPECT_EQ(click.result, "Exploration runner failed.");
    // There is a message on the page, but a click whose runner call failed may still have taken
    // effect, so the message doesn't make it Feedback.
    EXPECT_EQ(delivery_status_of(click.error, "click", click.stability.status, click.feedback), DeliveryStatus::Uncertain);

    // A runner time-out: uncertain, the before page stands in, nothing is asked of the page.
    DispatchOutcome lost{std::nullopt, bad_gateway("exploration.runnerTimeout")};
    auto timed_out = classify_action_outcome(lost, request_of("click"), before, before_probe, page(nullptr, nullptr));
    EXPECT_TRUE(timed_out.uncertain);
    EXPECT_EQ(timed_out.after.url, before.url);
    EXPECT_NE(timed_out.uncertain_reason->find("重新开始场景 login，不要在步骤 4 之后继续。"), std::string::npos);

    // The page could not be observed after a successful action.
    auto unseen = classify_action_outcome(ok, request_of("click"), before, before_probe,
                                          page(nullptr, []() -> Observation { throw bad_gateway("exploration.runnerFailed"); }));
    // The action itself succeeded, so the outcome's own uncertain flag stays false; just the
    // stability is uncertain, because there is no later page to compare with. The observing lambda
    // needs its return type written out, since its body does nothing but throw.
    EXPECT_EQ(unseen.stability.status, StabilityStatus::Uncertain);
    EXPECT_EQ(unseen.stability.uncertain_reason, "动作后无法取得可信页面快照");
    EXPECT_FALSE(unseen.uncertain);

    // The form structure: another field or another address counts, other text does not.
    auto moved = classify_action_outcome(ok, request_of("click"), before, before_probe,
                                         page(nullptr, [] { return observed({"旧错误"}, {}, "/b"); }));
    EXPECT_TRUE(moved.stability.form_structure_changed);
    // The fill added a validation message at the same address, and that is not a change of
    // structure.
    EXPECT_FALSE(fill.stability.form_structure_changed);
}

TEST(Outcome, DeliveryTableAndEventTexts) {
    PageFeedback none;
    PageFeedback some;
    some.messages = {"已保存"};
    // The status is worked out from the lists, so it has to be refreshed after messages are set by
    // hand.
    refresh_feedback_status(some);
    struct Case {
        std::optional<ApiError> error;
        const char* action;
        StabilityStatus status;
        const PageFeedback* feedback;
        DeliveryStatus expected;
    };
    // Errors come first: a 400 or 404 means Failed, and so does a runner failure during a wait,
    // but a runner failure during a click is Uncertain. Without an error, Uncertain stability
    // outranks a message on the page, while a message outranks NoEffect and Stable. With nothing
    // to report, Unsettled stays as it is and NotApplicable counts as Settled.
    const std::vector<Case> cases = {
        {bad_request("exploration.locatorUnsupported"), "click", StabilityStatus::Uncertain, &none, DeliveryStatus::Failed},
        {not_found("exploration.nodeMissing"), "click", StabilityStatus::Uncertain, &none, DeliveryStatus::Failed},
        {bad_gateway("exploration.runnerFailed"), "wait", StabilityStatus::Uncertain, &none, DeliveryStatus::Failed},
        {bad_gateway("exploration.runnerFailed"), "click", StabilityStatus::Uncertain, &some, DeliveryStatus::Uncertain},
        {std::nullopt, "click", StabilityStatus::Uncertain, &some, DeliveryStatus::Uncertain},
        {std::nullopt, "click", StabilityStatus::Unsettled, &none, DeliveryStatus::Unsettled},
        {std::nullopt, "click", StabilityStatus::NoEffect, &some, DeliveryStatus::Feedback},
        {std::nullopt, "click", StabilityStatus::NotApplicable, &none, DeliveryStatus::Settled},
        {std::nullopt, "click", StabilityStatus::Stable, &some, DeliveryStatus::Feedback},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(delivery_status_of(c.error, c.action, c.status, *c.feedback), c.expected) << i;
    }
    // Page messages come first, and the extra text is joined on with a full-width semicolon.
    EXPECT_EQ(action_event_text("click", DeliveryStatus::Feedback, some, std::string("请重置")), "已保存；请重置");
    EXPECT_EQ(action_event_text("click", DeliveryStatus::Uncertain, none, std::nullopt), "动作结果尚不确定");
    EXPECT_EQ(action_event_text("click", DeliveryStatus::NoEffect, none, std::nullopt), "页面未发生可见变化");
    // A wait is not expected to change the page, so having no effect yields no text, unlike the
    // click above.
    EXPECT_EQ(action_event_text("wait", DeliveryStatus::NoEffect, none, std::nullopt), std::nullopt);
    EXPECT_EQ(action_event_text("click", DeliveryStatus::Settled, none, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace qorva::exploration
