// The live exploration state: replace, cancel, commands, the event log and
// its publications, the localisation of status texts, and progress reports.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "services/exploration/live/auto_run.hpp"
#include "services/exploration/live/progress.hpp"
#include "services/exploration/live/status_texts.hpp"
#include "services/exploration/runs/document_words.hpp"
#include "tests/services/exploration/exploration_test_support.hpp"

namespace qorva::exploration {
namespace {

using testing::ExplorationFixture;

using qorva::testing::status_and_code_of;

// Drives the live exploration service through a fixture and compares three views of it: the state
// it holds, the events it logs and the JSON it publishes. A session starts with
// replace_exploration_state, which returns the command receiver and the run token; a run then
// edits its own copy of the view and publishes it back while others change the live one. Status
// texts are kept in Chinese and looked up for a code, parameters and English fallback on the way
// out, so many tables pair these. The last tests check progress reports and their timing, with the
// clock passed in.
TEST(LiveState, IdleViewSerialisesWithNullsAndWithoutOmittedMembers) {
    // Members such as sessionId are written as null when unset, while others, such as stage and
    // waitingReason, are left out.
    EXPECT_EQ(to_json_text(to_json(default_exploration_state_view())),
              R"({"status":"idle","deviceKind":"web","sessionId":null,"productId":null,"documentId":null,"nodeId":null,)"
              R"("mode":null,"overwriteExisting":false,"startUrl":null,"currentUrl":null,"currentGoalId":null,)"
              R"("currentGoalIndex":null,"goalCount":0,"stepCount":0,"lastStep":null,"lastError":null,"startedAt":null,)"
              R"("finishedAt":null,"updatedAt":null,"canFinish":false,"contextNotes":[],"uncoveredAreas":[],)"
              R"("remainingGaps":[],"waitingUser":false})");
}

TEST(LiveState, ReplaceCancelCommandsAndEvents) {
    ExplorationFixture f;
    auto& service = f.service();
    // No session has started, so there is no loop to receive the command.
    EXPECT_EQ(status_and_code_of([&] { service.send_exploration_command(RunWorkflowCommand{}); }), "409 exploration.notReady");

    ExplorationStateView view;
    view.status = "exploring";
    view.session_id = 42;
    view.last_step = read_status_text(" 探索失败 ");
    // The handles must be kept: they own the receiving end of the commands, and sending fails once
    // that is gone, as the end of this test shows.
    auto handles = service.replace_exploration_state(view);
    auto published = f.published();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0]["type"], "exploration.toolbar-state");
    // The text was set in Chinese with blanks around it; the publication shows the English
    // fallback and carries the code beside it.
    EXPECT_EQ(published[0]["session"]["lastStep"], "Exploration failed");
    EXPECT_EQ(published[0]["session"]["lastStepI18n"]["code"], "server.exploration.failed");

    service.send_exploration_command(ContinueCommand{"n", true, ExplorationStage::HelpDocument});
    // The command was sent on this same thread, so it is already waiting; the time limit just
    // keeps a failure from hanging the test.
    const auto command = handles.commands.receive_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(command.has_value());
    EXPECT_EQ(std::get<ContinueCommand>(*command).stage, ExplorationStage::HelpDocument);

    service.record_exploration_event("stage", "started", "验证已运行完成", std::string("未识别的细节"));
    // Sequence numbers may also come from the caller. 10 moves the counter on, and the 2 that
    // follows is logged without moving it back, so the next number is 11.
    service.push_exploration_event(10, "action", "ok", "点击 · 保存", std::nullopt, "req-1", {});
    service.push_exploration_event(2, "action", "ok", "x", std::nullopt, std::nullopt, {});
    EXPECT_EQ(service.next_exploration_event_sequence(), 11);
    // Taken before the block below, which uses a second fixture so that its event stays out of
    // this log and this hub.
    const auto page = service.exploration_events_since(std::nullopt, 0);
    {
        // A title made with its message keeps that message, whatever the text says.
        ExplorationText made{"受控设备已就绪", localized_message_new("server.exploration.custom")};
        made.message.fallback = "Made beside the text";
        ExplorationFixture other;
        other.service().record_exploration_event("mode", "ok", made);
        const auto events = other.service().exploration_events_since(std::nullopt, 0).events;
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].title, "Made beside the text");
        ASSERT_TRUE(events[0].title_i18n.has_value());
        EXPECT_EQ(events[0].title_i18n->code, "server.exploration.custom");
    }
    ASSERT_EQ(page.events.size(), 3u);
    EXPECT_EQ(page.events[0].sequence, 1);
    EXPECT_EQ(page.events[0].title, "Validation completed");
    // An unknown detail is passed on unchanged and has no message of its own.
    EXPECT_EQ(page.events[0].detail, std::optional<std::string>("未识别的细节"));
    EXPECT_FALSE(page.events[0].detail_i18n.has_value());
    // The event with sequence 10 was pushed before the one with 2 but comes after it: the page is
    // ordered by sequence, 1, 2, 10.
    EXPECT_EQ(page.events[2].title, "Click: 保存");
    // The page gives the highest sequence it holds, 10, and not the counter's 11.
    EXPECT_EQ(page.next_sequence, 10);
    EXPECT_EQ(page.session_id, 42);
    // Session 7 is not the live session 42, so nothing is returned.
    EXPECT_TRUE(service.exploration_events_since(7, 0).events.empty());
    published = f.published();
    // The three logged events and nothing else; sending a command publishes nothing.
    ASSERT_EQ(published.size(), 3u);
    EXPECT_EQ(published[0]["type"], "exploration.event");
    EXPECT_EQ(published[0]["sessionId"], 42);

    // More events than the log keeps, so its size ends exactly at the limit.
    for (int i = 0; i < 520; ++i) service.record_exploration_event("user", "ok", "t");
    EXPECT_EQ(service.exploration_events_since(std::nullopt, 0).events.size(), kExplorationEventLogLimit);

    EXPECT_TRUE(service.exploration_session_busy());
    const auto cancelled = service.cancel_exploration_state();
    EXPECT_EQ(cancelled.status, "cancelled");
    // This session was exploring and had no recording. Further down, a running view with a
    // recording_id is cancelled and can_finish is true.
    EXPECT_FALSE(cancelled.can_finish);
    // Cancelling the state must also reach the run that holds the token, or that run would go on
    // working for a cancelled session.
    EXPECT_TRUE(handles.run_token.is_cancelled());
    EXPECT_FALSE(service.exploration_session_busy());

    // A final status stays; the token is still triggered.
    view.status = "failed";
    view.recording_id = "rec-1";
    auto second = service.replace_exploration_state(view);
    // Replacing the state starts a fresh log, so numbering begins at 1 again even for the same
    // session id.
    EXPECT_EQ(service.next_exploration_event_sequence(), 1);
    EXPECT_EQ(service.cancel_exploration_state().status, "failed");
    EXPECT_TRUE(second.run_token.is_cancelled());
    view.status = "running";
    service.replace_exploration_state(view);
    EXPECT_TRUE(service.cancel_exploration_state().can_finish);

    // The command loop has ended: its receiver is gone.
    { auto third = service.replace_exploration_state(view); }
    EXPECT_EQ(status_and_code_of([&] { service.send_exploration_command(RunWorkflowCommand{}); }), "409 exploration.notReady");
}

// The session run works on its own copy of the live view while routes and the
// batch change single fields of the live one. Each case lets another writer
// in between the run's read and its publication: the run's publication must
// carry only what the run itself changed.
TEST(LiveState, RunPublicationKeepsFieldsAnotherWriterSetMeanwhile) {
    // The loop below runs these in the order of the race: the run copies the view, other_writer
    // changes the live one, run_change edits the copy, and the copy is published. check is then
    // applied to both views.
    struct Case {
        const char* name;
        std::function<void(ExplorationService&)> other_writer;
        std::function<void(ExplorationStateView&)> run_change;
        std::function<void(const ExplorationStateView&)> check;
    };
    // In the first case the copy still says "exploring" when it is published, but the run never
    // changed that field, so the live "cancelled" stays; the run did change step_count, so 3 goes
    // in. A plain overwrite would bring the stopped session back to life. In the last case both
    // changed last_step, and the later publication decides.
    const std::vector<Case> cases{
        {"a stop between read and publication",
         [](ExplorationService& service) { service.cancel_exploration_state(); },
         [](ExplorationStateView& working) {
             working.step_count = 3;
             working.current_url = "https://app.test/next";
         },
         [](const ExplorationStateView& live) {
             EXPECT_EQ(live.status, "cancelled");
             EXPECT_TRUE(live.finished_at.has_value());
             EXPECT_EQ(live.step_count, 3);
             EXPECT_EQ(live.current_url, std::optional<std::string>("https://app.test/next"));
         }},
        {"a blocked session mark between read and publication",
         [](ExplorationService& service) {
             service.change_state([](ExplorationServiceState& live) {
                 live.view.waiting_user = true;
                 live.view.waiting_reason = read_status_text("模型已欠费");
                 live.view.stage_status = "cancelled";
             });
         },
         [](ExplorationStateView& working) { working.stage_message = read_status_text("步骤 2"); },
         [](const ExplorationStateView& live) {
             EXPECT_TRUE(live.waiting_user);
             EXPECT_EQ(live.waiting_reason, std::optional<std::string>("模型已欠费"));
             EXPECT_EQ(live.stage_status, std::optional<std::string>("cancelled"));
             EXPECT_EQ(live.stage_message, std::optional<std::string>("步骤 2"));
         }},
        {"both change the same field: the later publication has it",
         [](ExplorationService& service) {
             service.change_state([](ExplorationServiceState& live) { live.view.last_step = read_status_text("已暂停"); });
         },
         [](ExplorationStateView& working) { working.last_step = read_status_text("正在探索"); },
         [](const ExplorationStateView& live) {
             EXPECT_EQ(live.last_step, std::optional<std::string>("正在探索"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExplorationFixture f;
        auto& service = f.service();
        ExplorationStateView start;
        start.session_id = 9;
        start.status = "exploring";
        start.stage = "agent-loop";
        start.stage_status = "running";
        service.replace_exploration_state(start);

        // Must be read before other_writer runs, or the copy would already hold the other change
        // and nothing would be tested.
        auto working = service.session_view();
        c.other_writer(service);
        c.run_change(working);
        // The view is also an output: after the merge it holds the live values, so the next
        // publication starts from them.
        service.publish_session_view(working);

        ExplorationStateView live;
        // The view is copied out within the callback, as the state is lent just for the length of
        // the call.
        service.read_state([&](const ExplorationServiceState& s) { live = s.view; });
        c.check(live);
        // The run goes on from the merged view, not from its older copy.
        c.check(working);
        // Compares each serialised member as well, to catch a difference that the case's own check
        // does not look at.
        EXPECT_EQ(to_json_text(to_json(working)), to_json_text(to_json(live)));
    }
}

// The same race through the automatic run: its agent loop is under way when
// the session is marked blocked, and the run's failure report that follows
// must not take the mark away.
TEST(LiveState, AutoRunFailureReportKeepsABlockMarkSetDuringTheRun) {
    ExplorationFixture f;
    auto& service = f.service();
    ExplorationStateView start;
    start.session_id = 4;
    start.status = "exploring";
    start.mode = "auto";
    // The handles stay alive for the whole run, which is given their token.
    auto handles = service.replace_exploration_state(start);

    // Just the agent loop is replaced; it stands for the time in which the other writer acts.
    AutoRunCollaborators collaborators;
    collaborators.run_agent_loop = [&](ExplorationStateView& working, const CancellationToken&) {
        // One change goes to the run's copy and the next to the live state, so the two differ when
        // the loop returns its failure.
        working.step_count = 2;
        service.change_state([](ExplorationServiceState& live) {
            live.view.waiting_user = true;
            live.view.waiting_reason = read_status_text("模型已欠费");
        });
        return StageStatus::Failed;
    };
    auto working = service.session_view();
    run_auto_exploration(f.state, working, handles.run_token, collaborators);

    ExplorationStateView live;
    service.read_state([&](const ExplorationServiceState& s) { live = s.view; });
    // A failed loop does not end the session: it goes back to "ready" with last_error set. The
    // step count from the run's copy and the mark from the live state must both be there.
    EXPECT_EQ(live.status, "ready");
    EXPECT_EQ(live.step_count, 2);
    EXPECT_TRUE(live.last_error.has_value());
    EXPECT_TRUE(live.waiting_user);
    EXPECT_EQ(live.waiting_reason, std::optional<std::string>("模型已欠费"));
}

// A run's copy of another session is no field update of the live one: it
// replaces the view whole, as before.
// Each text field shows the message it was set with: a message made beside
// a text wins over what the text reads as, and a later text that has none
// does not keep the earlier one's.
TEST(LiveState, TextFieldsPublishTheMessageSetWithThem) {
    ExplorationFixture f;
    auto& service = f.service();
    ExplorationText made{"受控设备已就绪", localized_message_new("server.exploration.custom")};
    made.message.fallback = "Made beside the text";
    // An empty shown means the text must be missing or null, and an empty code means the message
    // member must be missing.
    struct Case {
        std::string name;
        std::function<void(ExplorationStateView&)> set;
        std::string text_key;
        std::string message_key;
        std::optional<std::string> shown;
        std::optional<std::string> code;
    };
    // The cases run in this order on one live view, so each one starts from what the earlier ones
    // set. That is how a stale message would show: "step without a message" follows a step that
    // had one, and "stage detail cleared" follows a filled detail.
    const std::vector<Case> cases = {
        {"made step", [&](auto& v) { v.last_step = made; }, "lastStep", "lastStepI18n", "Made beside the text",
         "server.exploration.custom"},
        {"step without a message", [](auto& v) { v.last_step = read_status_text("连接被拒绝"); }, "lastStep",
         "lastStepI18n", "连接被拒绝", std::nullopt},
        {"fixed error", [](auto& v) { v.last_error = fixed_exploration_text("failed"); }, "lastError", "lastErrorI18n",
         "Exploration failed", "server.exploration.failed"},
        {"error read from a foreign text", [](auto& v) { v.last_error = read_status_text("操作失败：超时"); },
         "lastError", "lastErrorI18n", "Action failed: 超时", "server.exploration.actionFailed"},
        {"error without a message", [](auto& v) { v.last_error = read_status_text("boom"); }, "lastError",
         "lastErrorI18n", "boom", std::nullopt},
        {"stage message", [](auto& v) { v.stage_message = stage_ended_text("failed"); }, "stageMessage",
         "stageMessageI18n", "Exploration stage ended: failed", "server.exploration.stageEnded"},
        {"stage detail", [](auto& v) { v.stage_detail = agent_loop_generated_text(2, 1); }, "stageDetail",
         "stageDetailI18n", "Generated drafts for 2 nodes; 1 scenarios were marked removed based on the real UI",
         "server.exploration.agentLoopGenerated"},
        {"stage detail cleared", [](auto& v) { v.stage_detail.reset(); }, "stageDetail", "stageDetailI18n",
         std::nullopt, std::nullopt},
        {"waiting reason", [](auto& v) { v.waiting_reason = fixed_exploration_text("userPaused"); }, "waitingReason",
         "waitingReasonI18n", "You paused page exploration", "server.exploration.userPaused"},
        {"waiting reason without a message", [](auto& v) { v.waiting_reason = read_status_text("磁盘已满"); },
         "waitingReason", "waitingReasonI18n", "磁盘已满", std::nullopt},
    };
    for (const auto& c : cases) {
        // Drops what earlier work published, so that the count below belongs to this case.
        f.published();
        service.change_state([&](ExplorationServiceState& live) { c.set(live.view); });
        const auto published = f.published();
        // Each change_state call publishes once.
        ASSERT_EQ(published.size(), 1u) << c.name;
        const auto& session = published[0]["session"];
        if (c.shown) {
            EXPECT_EQ(session[c.text_key], *c.shown) << c.name;
        } else {
            // Both an absent member and a null tell the interface that there is no text.
            EXPECT_TRUE(!session.contains(c.text_key) || session[c.text_key].is_null()) << c.name;
        }
        if (c.code) {
            EXPECT_EQ(session[c.message_key]["code"], *c.code) << c.name;
        } else {
            // A leftover message here would make the interface show the words of the earlier text
            // instead of the new one.
            EXPECT_FALSE(session.contains(c.message_key)) << c.name;
        }
    }
    // The live view itself keeps the Chinese text; only what is published shows the fallback.
    service.read_state([](const ExplorationServiceState& live) {
        EXPECT_EQ(live.view.last_error, "boom");
        EXPECT_EQ(live.view.last_step, "连接被拒绝");
        EXPECT_EQ(live.view.waiting_reason, "磁盘已满");
    });
}

TEST(LiveState, PublicationOfAnotherSessionReplacesTheView) {
    ExplorationFixture f;
    auto& service = f.service();
    ExplorationStateView first;
    first.session_id = 1;
    first.status = "exploring";
    service.replace_exploration_state(first);
    // A copy that belongs to session 1 and outlives it, as a run does when a second session
    // starts.
    auto old_run = service.session_view();

    ExplorationStateView second;
    second.session_id = 2;
    second.status = "ready";
    second.last_step = read_status_text("新会话");
    service.replace_exploration_state(second);

    old_run.status = "failed";
    // The ids differ, so there is no common base to merge from and the whole view is taken over.
    // Session id, status and the empty last_step all come from the copy, and nothing of session 2
    // remains.
    service.publish_session_view(old_run);
    ExplorationStateView live;
    service.read_state([&](const ExplorationServiceState& s) { live = s.view; });
    EXPECT_EQ(live.session_id, std::optional<std::int64_t>(1));
    EXPECT_EQ(live.status, "failed");
    EXPECT_FALSE(live.last_step.has_value());
}

TEST(StatusTexts, FixedTableAndPatterns) {
    struct Case {
        std::string text;
        std::string code;
        std::map<std::string, std::string> params;
        std::string fallback;
    };
    // A text is trimmed and then matched, and what the pattern leaves open becomes parameters.
    // "正在验证 MCP 工具调用" also fits the pattern of "正在验证 登录", so the fixed text has to win. A removed
    // count of 0 gets the code without removals, the same as the text that does not mention them.
    // The stage-ended pattern accepts an empty status.
    const std::vector<Case> cases = {
        {"  探索失败 ", "server.exploration.failed", {}, "Exploration failed"},
        {"验证已完成", "server.exploration.validationCompleted", {}, "Validation completed"},
        {"探索阶段结束：", "server.exploration.stageEnded", {{"status", ""}}, "Exploration stage ended: "},
        {"开始探索 功能 3/12：登录", "server.exploration.batchStart", {{"position", "3"}, {"total", "12"}, {"title", "登录"}},
         "Starting feature exploration 3/12: 登录"},
        {"已生成 4 个节点草稿", "server.exploration.agentLoopGeneratedNoRemoval", {{"completed", "4"}, {"removed", "0"}},
         "Generated drafts for 4 nodes"},
        {"已生成 4 个节点草稿，2 个场景按真实 UI 标记为移除", "server.exploration.agentLoopGenerated", {{"completed", "4"}, {"removed", "2"}},
         "Generated drafts for 4 nodes; 2 scenarios were marked removed based on the real UI"},
        {"已生成 4 个节点草稿，0 个场景按真实 UI 标记为移除", "server.exploration.agentLoopGeneratedNoRemoval",
         {{"completed", "4"}, {"removed", "0"}}, "Generated drafts for 4 nodes"},
        {"已生成 3 个子节点草稿", "server.exploration.generatedChildDrafts", {{"count", "3"}}, "Generated 3 child node drafts"},
        {"正在探索「支付」并更新探索程式", "server.exploration.exploringAndUpdating", {{"scenario", "支付"}},
         "Exploring and updating the plan: 支付"},
        {"正在验证 MCP 工具调用", "server.exploration.verifyingMcp", {}, "Verifying the MCP tool call"},
        {"正在验证 登录", "server.exploration.verifying", {{"intent", "登录"}}, "Verifying: 登录"},
        {"正在探索：支付", "server.exploration.exploring", {{"item", "支付"}}, "Exploring: 支付"},
        {"已记录 5 个操作", "server.exploration.recordedActions", {{"count", "5"}}, "Recorded 5 actions"},
        {"提交", "server.exploration.recordedSubmitOnly", {}, "Submit"},
        {"提交 · 登录按钮", "server.exploration.recordedSubmit", {{"target", "登录按钮"}}, "Submit: 登录按钮"},
        {"操作失败：超时", "server.exploration.actionFailed", {{"value", "超时"}}, "Action failed: 超时"},
        {"部分功能探索失败（3 个）", "server.exploration.batchPartiallyFailed", {{"failed", "3"}}, "3 feature explorations failed"},
        {"场景 2/5", "server.exploration.scenarioProgress", {{"completed", "2"}, {"total", "5"}}, "Scenario 2/5"},
        // The act answer's screenshot failure, in either document language.
        {screenshot_failed_text(true, "timeout", "zh-CN"), "server.exploration.afterScreenshotFailed", {{"detail", "timeout"}},
         "Screenshot after the action failed: timeout"},
        {screenshot_failed_text(true, "timeout", "en,zh-CN"), "server.exploration.afterScreenshotFailed",
         {{"detail", "timeout"}}, "Screenshot after the action failed: timeout"},
        {screenshot_failed_text(false, "busy", "en"), "server.exploration.beforeScreenshotFailed", {{"detail", "busy"}},
         "Screenshot before the action failed: busy"},
    };
    // With several document languages the first one decides: "zh-CN,en" gives Chinese, and
    // "en,zh-CN" in the table gives English. Both wordings are read back to the same code.
    EXPECT_EQ(screenshot_failed_text(true, "timeout", "zh-CN,en"), "执行后截图失败：timeout");
    EXPECT_EQ(screenshot_failed_text(false, "timeout", "en"), "Screenshot before the action failed: timeout");
    for (const auto& c : cases) {
        const auto message = lookup_exploration_message_i18n(c.text);
        ASSERT_TRUE(message.has_value()) << c.text;
        EXPECT_EQ(message->code, c.code) << c.text;
        EXPECT_EQ(message->params, c.params) << c.text;
        EXPECT_EQ(message->fallback, c.fallback) << c.text;
    }
    // Near misses that must stay plain text: a position without a total, an empty item after
    // "正在探索：", another unit, an exit code that is missing or not a number, and a count written as
    // a Chinese numeral.
    for (const std::string text : {"开始探索 功能 3：登录", "正在探索：", "已记录 5 项", "English text", "",
                                   "退出码 x", "npm test · 退出码 ", "三 项任务"}) {
        EXPECT_FALSE(lookup_exploration_message_i18n(text).has_value()) << text;
    }
}

// Whether UTF-8 `text` holds a character of U+3000..U+9FFF (CJK punctuation
// and ideographs) or the full-width forms U+FF00..U+FFEF.
namespace {
bool holds_chinese(std::string_view text) {
    // The characters looked for take three bytes, so the last start is two before the end; adding
    // to i avoids the wrap that size() - 2 would have on a short text.
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        // char may be signed, and then no byte would reach 0xE3 in the comparison.
        const auto lead = static_cast<unsigned char>(text[i]);
        const auto next = static_cast<unsigned char>(text[i + 1]);
        // U+3000 begins with E3 and U+9FFF with E9; "保" is E4 BF 9D, for example. Continuation
        // bytes run from 80 to BF, so stepping byte by byte cannot take one for a lead byte.
        if (lead >= 0xE3 && lead <= 0xE9) return true;
        // EF also starts other characters, so the second byte has to be checked for the full-width
        // forms.
        if (lead == 0xEF && next >= 0xBC && next <= 0xBF) return true;
    }
    return false;
}
}  // namespace

// The texts the server makes about its own state while an agent explores
// (its narration, an action's outcome, a screenshot, a restart) go out with
// a code the interface has words for, so neither interface language shows
// the server's Chinese; the agent's own words stay a parameter.
TEST(StatusTexts, TheServersOwnTextsHaveCodesTheInterfaceWords) {
    struct Case {
        std::string text;
        std::string code;
        std::map<std::string, std::string> params;
    };
    // The parameters here hold no Chinese, so any Chinese found in a fallback comes from its
    // wording. An exit code may be negative, as in "-9", and stage texts carry the stage's name at
    // the end of the code. "service restarted" is an English text that has a code as well.
    const std::vector<Case> cases = {
        {"智能体已完成本轮处理", "server.exploration.agentTurnCompleted", {}},
        {"正在连接探索智能体", "server.exploration.connectingAgent", {}},
        {"正在分析页面与项目资料", "server.exploration.analyzingPageAndProject", {}},
        {"智能体执行遇到问题", "server.exploration.agentProblem", {}},
        {"正在梳理下一步操作", "server.exploration.planningNextStep", {}},
        {"正在整理执行计划", "server.exploration.organizingPlan", {}},
        {"正在生成说明", "server.exploration.writingNote", {}},
        {"正在修改项目", "server.exploration.editingProject", {}},
        {"正在修改目标项目之外的文件", "server.exploration.editingOutsideProject", {}},
        {"运行验证遇到问题", "server.exploration.validationProblem", {}},
        {"页面检查已完成", "server.exploration.pageCheckCompleted", {}},
        {"页面或项目检查遇到问题", "server.exploration.pageOrProjectCheckProblem", {}},
        {"本机环境排查完成", "server.exploration.hostCheckCompleted", {}},
        {"智能体会先观察页面，再按需读取项目资料和编写文档", "server.exploration.agentLoopFirstHint", {}},
        {"动作结果尚不确定", "server.exploration.actionOutcomeUncertain", {}},
        {"页面仍在变化", "server.exploration.pageStillChanging", {}},
        {"页面未发生可见变化", "server.exploration.pageUnchanged", {}},
        {"页面截图已保存", "server.exploration.screenshotSaved", {}},
        {"记录页面截图", "server.exploration.recordingScreenshot", {}},
        {"模型已欠费", "server.exploration.modelBillingRequired", {}},
        {"智能体执行失败", "server.exploration.agentFailed", {}},
        {"智能体执行失败（退出码 -9）", "server.exploration.agentFailedWithExit", {{"code", "-9"}}},
        {"智能体探索规划/评判超时", "server.exploration.agentPlanningTimeout", {}},
        {"服务端已中断，浏览器已关闭；可以继续当前场景，从它的 setup 重新开始。", "server.exploration.serverInterrupted", {}},
        {"service restarted", "server.exploration.serviceRestarted", {}},
        {"正在探索步骤 3", "server.exploration.exploringStep", {{"step", "3"}}},
        {"正在单会话智能探索", "server.exploration.stageRunning.agent-loop", {}},
        {"准备重试编写章节大纲", "server.exploration.stageRetry.help-document", {}},
        {"4 项任务", "server.exploration.planTasks", {{"count", "4"}}},
        {"退出码 2", "server.exploration.exitCode", {{"code", "2"}}},
        {"npm test · 退出码 1", "server.exploration.commandExitCode", {{"code", "1"}, {"command", "npm test"}}},
        {"截图有部分被涂盖：shots/12.png", "server.exploration.screenshotPainted", {{"path", "shots/12.png"}}},
    };
    // The message keys of the web interface; a code without an entry there would leave the
    // interface without words for it.
    const auto words = qorva::testing::web_message_keys();
    for (const auto& c : cases) {
        const auto message = lookup_exploration_message_i18n(c.text);
        ASSERT_TRUE(message.has_value()) << c.text;
        EXPECT_EQ(message->code, c.code) << c.text;
        EXPECT_EQ(message->params, c.params) << c.text;
        // Has to hold before the fallback is dereferenced on the next line.
        ASSERT_TRUE(message->fallback) << c.text;
        EXPECT_FALSE(holds_chinese(*message->fallback)) << c.text << ": the English words hold no Chinese";
        EXPECT_TRUE(words.contains(c.code)) << c.code << " has no words in the web interface";
    }
}

// A text made with its message must read back to that same message, or the
// interface would show a row kept before differently from the live one.
TEST(ExplorationTexts, MadeMessagesMatchTheReadingOfTheirTexts) {
    // Includes both branches of the functions that choose between two wordings, such as 0 and 1
    // removed scenarios. "超时" with blanks after it matters because reading trims a text: the
    // message made beside it must have the trimmed parameter too, or the two would differ.
    std::vector<ExplorationText> made{
        batch_partially_failed_text("3"),
        batch_skipped_after_failure_text("超时"),
        batch_skipped_after_failure_text("超时  "),
        batch_ignored_text("登录", true),
        batch_ignored_text("登录", false),
        screenshot_painted_text("shots/12.png"),
        limitation_text("登录"),
        acceptable_transient_text("登录"),
        stage_execution_failed_text("model.billingRequired"),
        stage_ended_text("failed"),
        recording_progress_text(0),
        recording_progress_text(12),
        agent_loop_generated_text(4, 0),
        agent_loop_generated_text(1, 1),
    };
    // Each key is tried with a plain target and with one that has blanks around it, for the same
    // reason.
    for (const std::string_view key : {"actionFailed", "actionUncertain", "action", "waitFailed", "waitUncertain", "wait",
                                       "verificationFailed", "verificationUncertain", "verification"}) {
        made.push_back(result_text(key, "保存"));
        made.push_back(result_text(key, " 保存  "));
    }
    for (const std::string_view key : {"autoStopped", "userPaused", "continuing", "user.startRecording", "user.terminate",
                                       "user.stopRecording", "startingDevice", "browserClosed", "user.closeStoppedSession",
                                       "user.stopAuto", "deviceReady", "draftFailed", "user.finish", "stopTimeout",
                                       "generatingDraft", "draftGenerated", "agentLoopCompleted", "batchCancelled",
                                       "batchAllFailed", "recordedSubmitOnly", "recordedUncheckOnly",
                                       // the keys the live view's writers use
                                       "draftFailedRetry", "stoppedRetryCurrent", "autoStoppedRetryCurrent",
                                       "stageFailedRetry", "autoFailedRetry", "autoCancelled", "restartingStage",
                                       "recordingStopped", "startingAgentLoop", "agentLoopHint", "failed",
                                       "autoStoppedShort", "stageArtifactsPreserved", "pausedForIntervention",
                                       "recording", "rebuildingAgentLoop", "rebuildingBrowser", "resumeFromInterruption",
                                       "restartScenarioSetup", "preparingAgentLoopResume", "preparingResume",
                                       "restartCurrentScenario", "continueUnfinishedScenario", "startingAuto",
                                       "startManualRecording"}) {
        made.push_back(fixed_exploration_text(key));
        // The code is the key with a fixed prefix, dots included, as in "user.finish".
        EXPECT_EQ(made.back().message.code, "server.exploration." + std::string(key));
    }
    // Code, parameters and fallback are compared one by one, since a text could match a broader
    // pattern and still give a similar fallback.
    for (const auto& m : made) {
        const auto read = lookup_exploration_message_i18n(m.text);
        ASSERT_TRUE(read.has_value()) << m.text;
        EXPECT_EQ(read->code, m.message.code) << m.text;
        EXPECT_EQ(read->params, m.message.params) << m.text;
        EXPECT_EQ(read->fallback, m.message.fallback) << m.text;
    }
    EXPECT_EQ(batch_ignored_text("登录", false).text, "已按用户要求忽略「登录」的全部场景");
    // An unknown key is a mistake in the calling code, so it throws and does not give an empty
    // text.
    EXPECT_THROW(fixed_exploration_text("noSuchKey"), std::logic_error);
    EXPECT_THROW(result_text("noSuchKey", "x"), std::logic_error);
}

// A valid report except perhaps for its message, so each case below changes just the member it
// tests.
StageProgress report(std::string message) {
    StageProgress p;
    p.stage = ExplorationStage::UiDraft;
    p.status = StageStatus::Running;
    p.message = std::move(message);
    return p;
}

TEST(Progress, ReportChecks) {
    // 200 characters but 600 bytes, which shows that the limit counts characters.
    std::string two_hundred;
    for (int i = 0; i < 200; ++i) two_hundred += "字";
    // The list is built in a lambda called on the spot, so it can reuse and change reports step by
    // step and still be const.
    const std::vector<std::pair<StageProgress, std::string>> cases = [&] {
        std::vector<std::pair<StageProgress, std::string>> out;
        out.push_back({report(two_hundred), "ok"});
        out.push_back({report(two_hundred + "字"), "400 exploration.progressMessageTooLong"});
        out.push_back({report("  "), "400 exploration.progressMessageEmpty"});
        // Words are judged whole and in context: "Page loaded" passes and "Page.locator" reads as
        // code. In the same way "Awaiting" passes below, while "Await" alone does not.
        out.push_back({report("Page loaded"), "ok"});
        out.push_back({report("Page.locator failed"), "400 exploration.progressTextInvalid"});
        out.push_back({report("Awaiting the user"), "ok"});
        out.push_back({report("Await the user"), "400 exploration.progressTextInvalid"});
        auto detail = report("ok");
        detail.detail = std::string(1001, 'a') + "{";
        out.push_back({detail, "400 exploration.progressDetailTooLong"});
        // A blank detail is an error of its own, with a code different from that of a blank
        // message.
        detail.detail = std::string(3, ' ');
        out.push_back({detail, "400 exploration.progressTextEmpty"});
        auto steps = report("ok");
        // Steps are numbered from 1, so index 0 is out of range even with a total of 0. Step 3 of
        // 3 is the last one allowed, and 4 of 3 fails.
        steps.step_index = 0;
        steps.step_total = 0;
        out.push_back({steps, "400 exploration.progressStepOutOfRange"});
        steps.step_index = 3;
        steps.step_total = 3;
        out.push_back({steps, "ok"});
        steps.step_index = 4;
        out.push_back({steps, "400 exploration.progressStepOutOfRange"});
        auto scenarios = report("ok");
        // Scenarios are counted and not numbered, so 0 of 0 passes; 2 of 1 does not.
        scenarios.completed_scenarios = 0;
        scenarios.total_scenarios = 0;
        out.push_back({scenarios, "ok"});
        scenarios.completed_scenarios = 2;
        scenarios.total_scenarios = 1;
        out.push_back({scenarios, "400 exploration.progressScenarioOutOfRange"});
        auto negative = report("ok");
        negative.elapsed_seconds = -1;
        out.push_back({negative, "400 exploration.progressNegative"});
        return out;
    }();
    for (const auto& [p, expected] : cases) EXPECT_EQ(status_and_code_of([&] { validate_progress_report(p); }), expected) << p.message;
    auto other = report("ok {");
    // The session's stage is compared with the one in the report, and a difference is a conflict,
    // 409, not a malformed report, 400.
    other.stage = ExplorationStage::UiImplementation;
    EXPECT_EQ(status_and_code_of([&] { ensure_progress_stage_matches(other, std::string("ui-draft")); }), "409 exploration.progressStageMismatch");
}

TEST(Progress, ApplyThrottleAndAuthoritativeWindow) {
    ExplorationFixture f;
    auto& service = f.service();
    ExplorationStateView view;
    view.session_id = 1;
    view.status = "exploring";
    service.replace_exploration_state(view);
    // Times are given as offsets from this point, so the windows are tested without waiting.
    const auto start = std::chrono::steady_clock::now();
    auto p = report("正在探索「登录」");
    p.step_id = "s3";
    p.step_index = 2;
    p.completed_scenarios = 1;
    p.total_scenarios = 4;
    auto count_events = [&] { return service.exploration_events_since(std::nullopt, 0).events.size(); };

    ASSERT_TRUE(apply_stage_progress(service, p, false, start));
    EXPECT_EQ(count_events(), 1u);
    // The later reports leave the counter out, to show that the view keeps the 1 from the first
    // report.
    p.completed_scenarios.reset();
    auto applied = apply_stage_progress(service, p, false, start + std::chrono::seconds(2));
    ASSERT_TRUE(applied);
    EXPECT_EQ(count_events(), 1u);  // repeat: view updated, no event
    EXPECT_EQ(applied->completed_scenarios, 1);  // omitted counter kept within the stage
    EXPECT_EQ(applied->stage_message, "Exploring scenario: 登录");
    // Four seconds have passed since the logged event but two since the last repeat, and repeats
    // extend the window. A steady stream of equal reports therefore logs once.
    apply_stage_progress(service, p, false, start + std::chrono::seconds(4));
    EXPECT_EQ(count_events(), 1u);  // the window restarted
    p.status = StageStatus::Succeeded;
    // The changed status is logged at once. The identical report after it is logged as well,
    // although no time has passed, so a finished stage is not held back: one event before and two
    // now make three.
    apply_stage_progress(service, p, false, start + std::chrono::seconds(5));
    apply_stage_progress(service, p, false, start + std::chrono::seconds(5));
    EXPECT_EQ(count_events(), 3u);

    auto other = report("编写中");
    other.stage = ExplorationStage::HelpDocument;
    // The third argument marks this report as authoritative, and it moves the session to another
    // stage.
    ASSERT_TRUE(apply_stage_progress(service, other, true, start + std::chrono::seconds(10)));
    const auto snapshot = service.exploration_state_snapshot();
    EXPECT_EQ(snapshot.stage, std::optional<std::string>("help-document"));
    EXPECT_FALSE(snapshot.completed_scenarios.has_value());  // a new stage starts with what the report brings
    // Progress changes the stage fields and leaves the session's own status alone.
    EXPECT_EQ(snapshot.status, "exploring");
    // For a while after the authoritative report, an ordinary one for a different stage is turned
    // away. It is still refused after 10 seconds and accepted after 15, so a late report from the
    // earlier stage cannot pull the view back.
    EXPECT_FALSE(apply_stage_progress(service, report("x"), false, start + std::chrono::seconds(20)));
    EXPECT_TRUE(apply_stage_progress(service, report("x"), false, start + std::chrono::seconds(25)));
}

}  // namespace
}  // namespace qorva::exploration
