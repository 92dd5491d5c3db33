/*
 * Turns the Chinese status texts of an exploration into messages with a key, named values and an
 * English fallback. It works both ways: builder functions make a text together with its message,
 * and lookup_exploration_message_i18n recovers the message from a text alone, first by exact match
 * in a table and then by trying known shapes in a fixed order. Builders and shapes must agree on
 * wording, key and value names, or a text read back gets another message than the one it was made
 * with. For a view, the fallbacks of messages already attached to its texts are put on show.
 */
#include "services/exploration/live/status_texts.hpp"

#include <array>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "core/text.hpp"
#include "services/exploration/ir/text_rules.hpp"

namespace qorva::exploration {
namespace {

// One text without variable parts. `text` is matched exactly, `key` is the message key without its
// common lead, and `fallback` is the English shown in place of the text.
struct Fixed {
    std::string_view text;
    std::string_view key;
    std::string_view fallback;
};

// Read in two directions: by text in lookup_exploration_message_i18n and by key in
// fixed_exploration_text. Several texts may share a key, as the two wordings for
// "validationCompleted" do; a lookup by key then returns the row that stands first, so the order
// of such rows matters.
constexpr auto kFixed = std::to_array<Fixed>({
    {"环境限制", "environmentLimited", "Environment limitation"},
    {"响应较慢", "slowResponse", "The page responded slowly"},
    {"探索失败", "failed", "Exploration failed"},
    {"原因待确认", "reasonUnconfirmed", "The reason still needs confirmation"},
    {"需求不明确", "requirementAmbiguous", "The requirement is ambiguous"},
    {"界面未找到", "interfaceMissing", "The interface was not found"},
    {"验证已完成", "validationCompleted", "Validation completed"},
    {"探索已停止", "stopped", "Exploration stopped"},
    {"正在检查页面", "checkingPage", "Checking the page"},
    {"正在查找资料", "findingMaterials", "Finding project materials"},
    {"正在运行验证", "runningValidation", "Running validation"},
    {"外部依赖限制", "externalDependencyLimited", "External dependency limitation"},
    {"元素定位失效", "locatorInvalid", "The element locator is no longer valid"},
    {"受控设备已就绪", "deviceReady", "Controlled device ready"},
    {"章节草稿已生成", "draftGenerated", "Chapter draft generated"},
    {"已停止自动探索", "autoStopped", "Automatic exploration stopped"},
    {"自动探索已取消", "autoCancelled", "Automatic exploration cancelled"},
    {"自动探索已停止", "autoStoppedShort", "Automatic exploration stopped"},
    {"验证已运行完成", "validationCompleted", "Validation completed"},
    {"AI 语义快照为空", "emptySemanticSnapshot", "The AI semantic snapshot is empty"},
    {"批量探索已取消", "batchCancelled", "Batch exploration cancelled"},
    {"探索会话未创建", "sessionNotCreated", "The exploration session was not created"},
    {"正在启动受控设备", "startingDevice", "Starting the controlled device"},
    {"受控浏览器已关闭", "browserClosed", "Controlled browser closed"},
    {"生成章节草稿失败", "draftFailed", "Failed to generate the chapter draft"},
    {"停止探索会话超时", "stopTimeout", "Timed out while stopping the exploration session"},
    {"正在启动自动探索", "startingAuto", "Starting automatic exploration"},
    {"准备继续页面探索", "preparingResume", "Preparing to continue page exploration"},
    {"正在继续页面探索", "continuing", "Continuing page exploration"},
    {"正在编写章节大纲", "writingOutline", "Writing the chapter outline"},
    {"正在查找项目资料", "findingMaterials", "Finding project materials"},
    {"项目资料查找完成", "materialsFound", "Project materials lookup completed"},
    {"正在排查本机环境", "checkingHost", "Checking the local environment"},
    {"探索会话已被替换", "sessionReplaced", "The exploration session was replaced"},
    {"所有功能探索失败", "batchAllFailed", "All feature explorations failed"},
    {"正在启动受控浏览器", "startingBrowser", "Starting the controlled browser"},
    {"关闭受控浏览器失败", "closeBrowserFailed", "Failed to close the controlled browser"},
    {"从当前场景开头重来", "restartCurrentScenario", "Restarting from the beginning of the current scenario"},
    {"正在重建探索浏览器", "rebuildingBrowser", "Rebuilding the exploration browser"},
    {"用户暂停了页面探索", "userPaused", "You paused page exploration"},
    {"用户操作 · 终止会话", "user.terminate", "User action · terminated the session"},
    {"用户操作 · 完成探索", "user.finish", "User action · finished exploration"},
    {"用户操作 · 开始录制", "user.startRecording", "User action · started recording"},
    {"用户操作 · 停止录制", "user.stopRecording", "User action · stopped recording"},
    {"正在验证 MCP 工具调用", "verifyingMcp", "Verifying the MCP tool call"},
    {"自动探索失败，可重试", "autoFailedRetry", "Automatic exploration failed. You can retry."},
    {"设备已断开或未就绪，自动探索未完成；处理设备后可重试", "autoDeviceFailedRetry",
     "Automatic exploration stopped: the device went away or is not ready. Fix it and retry."},
    {"点击按钮开始手动录制", "startManualRecording", "Choose the button to start manual recording"},
    {"生成草稿失败，可重试", "draftFailedRetry", "Failed to generate the draft. You can retry."},
    {"单会话智能探索已完成", "agentLoopCompleted", "Single-session agent exploration completed"},
    {"探索阶段失败，可重试", "stageFailedRetry", "Exploration stage failed. You can retry."},
    {"从上次中断处重新开始", "resumeFromInterruption", "Restarting from the last interruption"},
    {"从尚未完成的场景继续", "continueUnfinishedScenario", "Continuing from the unfinished scenario"},
    {"正在记录操作探索过程", "recording", "Recording the exploration steps"},
    {"正在重新执行探索阶段", "restartingStage", "Restarting the exploration stage"},
    {"缺少完整探索程式或截图", "missingEvidence", "Missing a complete exploration plan or screenshots"},
    {"正在重建单会话智能探索", "rebuildingAgentLoop", "Rebuilding single-session agent exploration"},
    {"准备继续单会话智能探索", "preparingAgentLoopResume", "Preparing to continue single-session agent exploration"},
    {"正在启动单会话智能探索", "startingAgentLoop", "Starting single-session agent exploration"},
    {"用户操作 · 停止自动探索", "user.stopAuto", "User action · stopped automatic exploration"},
    {"动作执行失败，不自动重放", "actionNotReplayed", "The action failed and was not replayed automatically"},
    {"从当前场景的 setup 重新开始", "restartScenarioSetup", "Restarting from the current scenario setup"},
    {"动作后无法取得可信页面快照", "snapshotUnavailable", "A reliable page snapshot could not be captured after the action"},
    {"已保留阶段产物，可选择重试", "stageArtifactsPreserved", "Stage artifacts were preserved. You can retry."},
    {"单会话智能探索已生成文档草稿", "agentLoopDraftGenerated", "Single-session agent exploration generated the document draft"},
    {"正在根据录制操作生成章节草稿", "generatingDraft", "Generating the chapter draft from the recording"},
    {"用户操作 · 关闭已停止的探索会话", "user.closeStoppedSession", "User action · closed the stopped exploration session"},
    {"录制已停止，请完成探索或终止会话", "recordingStopped", "Recording stopped. Finish the exploration or terminate the session."},
    {"已停止，处理问题后可重试当前功能", "stoppedRetryCurrent", "Stopped. Resolve the issue, then retry the current feature."},
    {"自动探索已停止，处理问题后点击重试当前功能", "autoStoppedRetryCurrent",
     "Automatic exploration stopped. Resolve the issue, then retry the current feature."},
    {"智能体将按需观察页面、读取项目资料并编写文档", "agentLoopHint",
     "The agent will inspect pages, read project material, and write documentation as needed"},
    {"瞬时反馈可能已自动消失，继续以稳定页面状态为准", "transientFeedback",
     "Transient feedback may have disappeared; continue using the stable page state"},
    {"已暂停页面探索，完成人工操作后点击“干预完成继续”", "pausedForIntervention",
     "Page exploration paused. Complete the manual steps, then choose continue."},
    {"浏览器已关闭，需要重新启动探索，不能伪造从中断处继续", "browserRestartRequired",
     "The browser was closed. Restart exploration; a broken session cannot be resumed as if it were intact."},
    {"显示器无帧，已切换 headless；请从当前场景的 setup 重新开始", "headlessFallback",
     "No display frames were available, so exploration switched to headless mode. Restart from the current scenario setup."},
    // What a recorded action shows on its own.
    {"提交", "recordedSubmitOnly", "Submit"},
    {"返回", "recordedBackOnly", "Back"},
    {"按键", "recordedKeyOnly", "Key press"},
    {"点击", "recordedClickOnly", "Click"},
    {"输入", "recordedInputOnly", "Enter"},
    {"选择", "recordedSelectOnly", "Select"},
    {"勾选", "recordedCheckOnly", "Check"},
    {"输入敏感信息", "recordedSensitiveInput", "Enter sensitive information"},
    {"页面导航", "recordedNavigate", "Page navigation"},
    {"滚动页面", "recordedScroll", "Scroll page"},
    {"打开弹窗", "recordedDialog", "Open dialog"},
    {"取消勾选", "recordedUncheckOnly", "Uncheck"},
    // The agent's narration of its own work.
    {"正在连接探索智能体", "connectingAgent", "Connecting to the exploration agent"},
    {"正在分析页面与项目资料", "analyzingPageAndProject", "Analysing the page and the project material"},
    {"智能体已完成本轮处理", "agentTurnCompleted", "The agent finished this round"},
    {"智能体执行遇到问题", "agentProblem", "The agent ran into a problem"},
    {"正在梳理下一步操作", "planningNextStep", "Working out the next step"},
    {"正在整理执行计划", "organizingPlan", "Organising the plan"},
    {"正在生成说明", "writingNote", "Writing an explanation"},
    {"正在修改项目", "editingProject", "Changing the project"},
    {"正在修改目标项目之外的文件", "editingOutsideProject", "Changing a file outside the target project"},
    {"运行验证遇到问题", "validationProblem", "Validation ran into a problem"},
    {"页面检查已完成", "pageCheckCompleted", "Page check completed"},
    {"页面检查遇到问题", "pageCheckProblem", "The page check ran into a problem"},
    {"项目资料查找遇到问题", "materialsProblem", "The project material lookup ran into a problem"},
    {"本机环境排查完成", "hostCheckCompleted", "Local environment check completed"},
    {"本机环境排查遇到问题", "hostCheckProblem", "The local environment check ran into a problem"},
    {"正在检查页面或项目", "checkingPageOrProject", "Checking the page or the project"},
    {"页面或项目检查完成", "pageOrProjectCheckCompleted", "Page or project check completed"},
    {"页面或项目检查遇到问题", "pageOrProjectCheckProblem", "The page or project check ran into a problem"},
    {"智能体会先观察页面，再按需读取项目资料和编写文档", "agentLoopFirstHint",
     "The agent looks at the page first, then reads project material and writes documentation as needed"},
    {"智能体探索规划/评判超时", "agentPlanningTimeout", "The agent's planning or judging timed out"},
    {"智能体执行失败", "agentFailed", "The agent failed"},
    {"模型已欠费", "modelBillingRequired", "The model account is out of credit"},
    // What an action, a screenshot or a restart leaves behind.
    {"动作结果尚不确定", "actionOutcomeUncertain", "The action's result is not certain yet"},
    {"页面仍在变化", "pageStillChanging", "The page is still changing"},
    {"页面未发生可见变化", "pageUnchanged", "The page did not change visibly"},
    {"页面截图已保存", "screenshotSaved", "Page screenshot saved"},
    {"记录页面截图", "recordingScreenshot", "Recording a page screenshot"},
    {"录制画面未保存：敏感字段无法遮盖", "recordingFrameNotSaved",
     "The recorded frame was not saved: a sensitive field could not be masked"},
    {"探索会话已中断", "sessionInterrupted", "The exploration session was interrupted"},
    {"服务端已中断，浏览器已关闭；可以继续当前场景，从它的 setup 重新开始。", "serverInterrupted",
     "The server was interrupted and the browser closed; you can continue the current scenario from its setup."},
    {"service restarted", "serviceRestarted", "The service restarted"},
    // A stage in progress, or about to be retried, by its label.
    {"正在生成探索剧本", "stageRunning.ui-draft", "Writing the exploration script"},
    {"正在探索并生成探索程式", "stageRunning.ui-implementation", "Exploring and writing the exploration program"},
    {"正在单会话智能探索", "stageRunning.agent-loop", "Running single-session agent exploration"},
    {"正在完成探索", "stageRunning.completed", "Finishing the exploration"},
    {"准备重试生成探索剧本", "stageRetry.ui-draft", "Preparing to retry writing the exploration script"},
    {"准备重试探索并生成探索程式", "stageRetry.ui-implementation", "Preparing to retry exploring and writing the program"},
    {"准备重试编写章节大纲", "stageRetry.help-document", "Preparing to retry writing the chapter outline"},
    {"准备重试单会话智能探索", "stageRetry.agent-loop", "Preparing to retry single-session agent exploration"},
    {"准备重试完成探索", "stageRetry.completed", "Preparing to retry finishing the exploration"},
});

// A lead followed by a free value. `label` is the English lead and ends with its own colon and
// space, so the value can be appended directly.
struct Labelled {
    std::string_view prefix;
    std::string_view key;
    std::string_view label;
};

// Used for writing by result_text, which finds the row by key, and for reading by
// localize_patterned_exploration_message, which finds it by prefix. One table for both keeps the
// two directions in step.
constexpr std::array<Labelled, 9> kResults{{
    {"操作失败：", "actionFailed", "Action failed: "},
    {"操作待确认：", "actionUncertain", "Action needs confirmation: "},
    {"操作：", "action", "Action: "},
    {"等待失败：", "waitFailed", "Wait failed: "},
    {"等待待确认：", "waitUncertain", "Wait needs confirmation: "},
    {"等待：", "wait", "Waiting: "},
    {"验证未通过：", "verificationFailed", "Verification failed: "},
    {"验证待确认：", "verificationUncertain", "Verification needs confirmation: "},
    {"验证：", "verification", "Verification: "},
}};

// Leads of recorded actions that name a target. The same actions without a target are whole texts
// in kFixed, under keys ending in "Only".
constexpr std::array<Labelled, 8> kRecorded{{
    {"点击 · ", "recordedClick", "Click: "},
    {"输入 · ", "recordedInput", "Enter: "},
    {"选择 · ", "recordedSelect", "Select: "},
    {"勾选 · ", "recordedCheck", "Check: "},
    {"取消勾选 · ", "recordedUncheck", "Uncheck: "},
    {"按键 · ", "recordedKey", "Key press: "},
    {"提交 · ", "recordedSubmit", "Submit: "},
    {"返回 · ", "recordedBack", "Back: "},
}};


// Keys in the tables leave out the common lead: "user.finish" becomes
// "server.exploration.user.finish".
std::string code(std::string_view key) { return "server.exploration." + std::string(key); }

// Builds the message with its parameters and English fallback. Names and values are copied into
// strings, so the views passed in need to live only until the call returns.
LocalizedMessage message(std::string_view key, std::string fallback,
                         std::initializer_list<std::pair<std::string_view, std::string_view>> params = {}) {
    LocalizedMessage out = localized_message_new(code(key));
    for (const auto& [name, value] : params) out = localized_message_param(std::move(out), std::string(name), std::string(value));
    out.fallback = std::move(fallback);
    return out;
}

// A text shorter than the prefix simply fails to match, as substr cuts the length to what is
// there. A text equal to the prefix gives an empty value, not none. The result points into `text`
// and must not outlive it.
std::optional<std::string_view> after_prefix(std::string_view text, std::string_view prefix) {
    if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
    return text.substr(prefix.size());
}

// The rest after `prefix`, with leading spaces and colons removed; none when empty.
std::optional<std::string_view> after_prefix_and_colons(std::string_view text, std::string_view prefix) {
    auto rest = after_prefix(text, prefix);
    if (!rest) return std::nullopt;
    std::string_view value = *rest;
    // Skips any mix of spaces and colons in front of the value, so "正在验证： 登录" and "正在验证登录" both
    // give "登录".
    while (!value.empty()) {
        if (value.front() == ' ' || value.front() == ':') {
            value.remove_prefix(1);
        } else if (value.substr(0, 3) == "：") {
            // The full-width colon takes three bytes in UTF-8; removing fewer would leave a broken
            // character in front of the value.
            value.remove_prefix(3);
        } else {
            break;
        }
    }
    // Without a value there is nothing to name, so a bare lead is not treated as a match.
    if (value.empty()) return std::nullopt;
    return value;
}

// Makes the copy that joining with + needs, since a string_view cannot be appended to a string
// that way.
std::string str(std::string_view text) { return std::string(text); }


// A process's exit status as the narration writes it: decimal, maybe negative.
bool is_exit_code(std::string_view code) {
    // Drops one leading minus at most, so "-1" passes and "--1" does not.
    if (code.starts_with('-')) code.remove_prefix(1);
    return text::is_decimal_digits(code);
}

// The value after `prefix` as a reading of the made text gives it: white
// space at the end dropped.
std::string value_as_read(std::string_view text, std::string_view prefix) { return str(trimmed(text).substr(prefix.size())); }

}  // namespace


// Gives what stands between the two ends, possibly nothing, as a view into `text`. Either end may
// be empty: the task count below uses an empty prefix.
std::optional<std::string_view> strip_affixes(std::string_view text, std::string_view prefix, std::string_view suffix) {
    // Without this test the two ends could overlap in a short text, and the length computed below
    // would wrap around to a huge number.
    if (text.size() < prefix.size() + suffix.size()) return std::nullopt;
    if (text.substr(0, prefix.size()) != prefix || text.substr(text.size() - suffix.size()) != suffix) return std::nullopt;
    return text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
}

// For texts known when the code is written. An unknown key is a programming error and throws, so a
// key removed from the table must also go from its callers.
ExplorationText fixed_exploration_text(std::string_view key) {
    for (const auto& row : kFixed) {
        if (row.key == key) return {str(row.text), message(row.key, str(row.fallback))};
    }
    throw std::logic_error("no exploration status text " + str(key));
}

// For "2" the text is "部分功能探索失败（2 个）" and the parameter `failed` is "2". Reading that text back
// calls this function again, so the wording of the message is kept in one place.
ExplorationText batch_partially_failed_text(std::string_view failed) {
    return {"部分功能探索失败（" + str(failed) + " 个）",
            message("batchPartiallyFailed", str(failed) + " feature explorations failed", {{"failed", failed}})};
}

// The reader of this shape builds its message itself, so a new key, parameter name or English
// wording has to be changed there too.
ExplorationText stage_execution_failed_text(std::string_view code) {
    return {"阶段执行失败（" + str(code) + "）",
            message("stageExecutionFailed", "Stage execution failed (" + str(code) + ")", {{"code", code}})};
}

// The status is put in as it is, untranslated, both in the text and in the English fallback. The
// reader repeats this message and must be kept equal to it.
ExplorationText stage_ended_text(std::string_view status) {
    return {"探索阶段结束：" + str(status),
            message("stageEnded", "Exploration stage ended: " + str(status), {{"status", status}})};
}

ExplorationText recording_progress_text(std::uint64_t events) {
    // With nothing recorded yet the plain text is used, so no count of 0 is shown.
    if (events == 0) return fixed_exploration_text("recording");
    const std::string count = std::to_string(events);
    return {"正在记录操作探索过程 · 已记录 " + count + " 个操作",
            message("recordingWithCount", "Recording the exploration steps · " + count + " actions recorded",
                    {{"count", count}})};
}

// Makes the summary of drafts and removed scenarios. For 3 and 2 the text is "已生成 3 个节点草稿，2 个场景按真实
// UI 标记为移除"; for 3 and 0 it ends after the first part and has its own key.
ExplorationText agent_loop_generated_text(std::size_t completed, std::size_t removed) {
    const std::string done = std::to_string(completed);
    const std::string gone = std::to_string(removed);
    // The count of removed scenarios is still passed as "0", so both messages carry the same
    // parameters.
    if (removed == 0) {
        return {"已生成 " + done + " 个节点草稿",
                message("agentLoopGeneratedNoRemoval", "Generated drafts for " + done + " nodes",
                        {{"completed", done}, {"removed", gone}})};
    }
    return {"已生成 " + done + " 个节点草稿，" + gone + " 个场景按真实 UI 标记为移除",
            message("agentLoopGenerated",
                    "Generated drafts for " + done + " nodes; " + gone + " scenarios were marked removed based on the real UI",
                    {{"completed", done}, {"removed", gone}})};
}

// Finds the row by key and joins its lead with the value. The text keeps the value as given, while
// the message uses the value as a later reading would find it, so a message made here equals one
// recovered from the text.
ExplorationText result_text(std::string_view key, std::string_view value) {
    for (const auto& row : kResults) {
        if (row.key != key) continue;
        std::string text = str(row.prefix) + str(value);
        // Has to be taken before `text` is moved away below. The lead must not end in white space:
        // with an empty value, trimming would make the text shorter than the lead and substr would
        // throw.
        const std::string read = value_as_read(text, row.prefix);
        return {std::move(text), message(row.key, str(row.label) + read, {{"value", read}})};
    }
    // The key comes from code, not from a user, so a key without a row is a programming error.
    throw std::logic_error("no exploration result text " + str(key));
}

// Also called when the text is read back, so the intent comes out the same whether the message is
// made here or recovered.
ExplorationText limitation_text(std::string_view intent) {
    return {"限制：「" + str(intent) + "」未达成",
            message("limitation", "Limitation: " + str(intent) + " was not achieved", {{"intent", intent}})};
}

ExplorationText acceptable_transient_text(std::string_view intent) {
    return {"可接受：瞬时状态未确认「" + str(intent) + "」",
            message("acceptableTransient", "Acceptable: transient state not confirmed for " + str(intent), {{"intent", intent}})};
}

// The message takes its detail from the finished text without trailing white space, as result_text
// does, so that making and reading give equal messages.
ExplorationText batch_skipped_after_failure_text(std::string_view reason) {
    static constexpr std::string_view kPrefix = "前序功能失败，已跳过：";
    std::string text = str(kPrefix) + str(reason);
    const std::string detail = value_as_read(text, kPrefix);
    return {std::move(text),
            message("batchSkippedAfterFailure", "Skipped after an earlier failure: " + detail, {{"detail", detail}})};
}

// `direct` tells the two wordings apart: true for something ignored by itself, false for all
// scenarios of a feature. They differ in key and in parameter name, `title` against `feature`, so
// a translation cannot swap them.
ExplorationText batch_ignored_text(std::string_view title, bool direct) {
    if (direct) {
        return {"已按用户要求忽略「" + str(title) + "」",
                message("batchIgnoredFeature", "Ignored at the user's request: " + str(title), {{"title", title}})};
    }
    return {"已按用户要求忽略「" + str(title) + "」的全部场景",
            message("ignoredAllScenarios", "Ignored all scenarios for: " + str(title), {{"feature", title}})};
}

// The path goes unchanged into the text, the fallback and the parameter.
ExplorationText screenshot_painted_text(std::string_view path) {
    return {"截图有部分被涂盖：" + str(path),
            message("screenshotPainted", "Part of the screenshot was painted over: " + str(path), {{"path", path}})};
}

// Tries the known shapes from top to bottom, and the first match wins. Exact or bracketed shapes
// therefore come before the loose leads near the end, which accept nearly anything after "正在探索" or
// "正在验证". A new shape belongs above a broader one that would also match it. Lengths in here count
// UTF-8 bytes, not characters. The text is expected without surrounding white space, since the
// endings are compared exactly; none means that no shape matched.
std::optional<LocalizedMessage> localize_patterned_exploration_message(std::string_view t) {
    if (auto rest = after_prefix(t, "截图有部分被涂盖：")) return screenshot_painted_text(*rest).message;
    if (auto rest = after_prefix(t, "探索阶段结束：")) return message("stageEnded", "Exploration stage ended: " + str(*rest), {{"status", *rest}});
    if (auto rest = after_prefix(t, "断言失败：")) return message("assertionFailed", "Assertion failed: " + str(*rest), {{"intent", *rest}});
    // An English product's act answer says it in English.
    for (const std::string_view lead : {"执行前截图失败：", "Screenshot before the action failed: "}) {
        // Both leads give the same key and the same detail, so the message does not depend on the
        // language the answer came in.
        if (auto rest = after_prefix(t, lead)) {
            return message("beforeScreenshotFailed", "Screenshot before the action failed: " + str(*rest), {{"detail", *rest}});
        }
    }
    for (const std::string_view lead : {"执行后截图失败：", "Screenshot after the action failed: "}) {
        if (auto rest = after_prefix(t, lead)) {
            return message("afterScreenshotFailed", "Screenshot after the action failed: " + str(*rest), {{"detail", *rest}});
        }
    }
    // The length of the two ends: nine characters of three bytes make 27, and the ending adds 7. A
    // text of exactly 34 bytes has an empty count and still matches.
    if (t.size() >= 34) {
        if (auto v = strip_affixes(t, "部分功能探索失败（", " 个）")) return batch_partially_failed_text(*v).message;
    }
    // Goes through the builder, so the detail is trimmed in the same way in both directions.
    if (auto rest = after_prefix(t, "前序功能失败，已跳过：")) return batch_skipped_after_failure_text(*rest).message;
    if (auto rest = after_prefix(t, "探索完成，但自动应用草稿失败：")) {
        return message("batchDraftApplyFailed", "Exploration completed, but applying the draft failed: " + str(*rest), {{"detail", *rest}});
    }
    if (auto v = strip_affixes(t, "阶段执行失败（", "）")) {
        return message("stageExecutionFailed", "Stage execution failed (" + str(*v) + ")", {{"code", *v}});
    }
    // Again the two ends together, 44 and 10 bytes. The shorter text without a count is a row of
    // kFixed and does not match here.
    if (t.size() >= 54) {
        if (auto v = strip_affixes(t, "正在记录操作探索过程 · 已记录 ", " 个操作")) {
            return message("recordingWithCount", "Recording the exploration steps · " + str(*v) + " actions recorded", {{"count", *v}});
        }
    }
    // Cuts "开始探索 功能 2/5：登录" into position "2", total "5" and title "登录". If the slash or the colon
    // is missing, the text goes on to the shapes below.
    if (auto rest = after_prefix(t, "开始探索 功能 ")) {
        const auto slash = rest->find('/');
        if (slash != std::string_view::npos) {
            // Searching from behind the slash takes the first colon after the total, so further
            // colons remain part of the title.
            const auto colon = rest->find("：", slash + 1);
            if (colon != std::string_view::npos) {
                const auto position = rest->substr(0, slash);
                const auto total = rest->substr(slash + 1, colon - slash - 1);
                // Skips the three bytes of the full-width colon.
                const auto title = rest->substr(colon + 3);
                return message("batchStart", "Starting feature exploration " + str(position) + "/" + str(total) + ": " + str(title),
                               {{"position", position}, {"total", total}, {"title", title}});
            }
        }
    }
    // Only the number of characters is in the text, so the message cannot reveal the notes
    // themselves.
    if (auto v = strip_affixes(t, "起始配置补充信息：已注入 ", " 字（敏感内容不写入日志）")) {
        return message("batchNotesInjected", "Initial setup notes injected: " + str(*v) + " characters (sensitive content is not logged)",
                       {{"count", *v}});
    }
    if (auto rest = after_prefix(t, "补充持续规则：")) return message("batchPersistentRules", "Persistent rules added: " + str(*rest), {{"rules", *rest}});
    if (auto rest = after_prefix(t, "补充忽略列表：")) return message("batchIgnoredTargets", "Ignore list updated: " + str(*rest), {{"targets", *rest}});
    // Needs the closing bracket at the very end. The longer form that goes on with "的全部场景" fails
    // here and is matched further down, with `direct` false.
    if (auto v = strip_affixes(t, "已按用户要求忽略「", "」")) return batch_ignored_text(*v, true).message;
    for (const auto& row : kResults) {
        // Rebuilding through result_text gives the message the same trimmed value as when the text
        // was first made.
        if (auto rest = after_prefix(t, row.prefix)) return result_text(row.key, *rest).message;
    }
    if (auto v = strip_affixes(t, "限制：「", "」未达成")) return limitation_text(*v).message;
    if (auto v = strip_affixes(t, "可接受：瞬时状态未确认「", "」")) return acceptable_transient_text(*v).message;
    if (auto rest = after_prefix(t, "已生成 ")) {
        static constexpr std::string_view kNodes = " 个节点草稿";
        // Searches inside the text instead of testing its end, as a part about removed scenarios
        // may follow. "已生成 3 个节点草稿" gives completed "3" and an empty remainder.
        if (const auto separator = rest->find(kNodes); separator != std::string_view::npos) {
            const auto completed = rest->substr(0, separator);
            const auto after = rest->substr(separator + kNodes.size());
            // Stays "0" unless the remainder has exactly the known form; a remainder with other
            // wording does not appear in the message.
            std::string removed = "0";
            static constexpr std::string_view kComma = "，";
            static constexpr std::string_view kRemovedTail = " 个场景按真实 UI 标记为移除";
            // The comma's 3 bytes and the tail's 38 make 41, so anything shorter cannot hold both
            // ends.
            if (after.size() > 40) {
                if (auto v = strip_affixes(after, kComma, kRemovedTail)) removed = str(*v);
            }
            // Chooses between the same two keys as agent_loop_generated_text. Here it is a
            // comparison of texts, so "0" written out in the remainder also leads to the shorter
            // message.
            if (removed == "0") {
                return message("agentLoopGeneratedNoRemoval", "Generated drafts for " + str(completed) + " nodes",
                               {{"completed", completed}, {"removed", removed}});
            }
            return message("agentLoopGenerated",
                           "Generated drafts for " + str(completed) + " nodes; " + removed +
                               " scenarios were marked removed based on the real UI",
                           {{"completed", completed}, {"removed", removed}});
        }
        // Child nodes have one more character before "节点", so the search above does not find its
        // words in such a text. The two ends take 10 and 19 bytes.
        if (t.size() >= 29) {
            if (auto v = strip_affixes(t, "已生成 ", " 个子节点草稿")) {
                return message("generatedChildDrafts", "Generated " + str(*v) + " child node drafts", {{"count", *v}});
            }
        }
    }
    // "场景 3/7" gives completed "3" and total "7". The parts are not checked for digits, and the
    // first slash is the divider.
    if (auto rest = after_prefix(t, "场景 ")) {
        if (const auto slash = rest->find('/'); slash != std::string_view::npos) {
            const auto completed = rest->substr(0, slash);
            const auto total = rest->substr(slash + 1);
            return message("scenarioProgress", "Scenario " + str(completed) + "/" + str(total), {{"completed", completed}, {"total", total}});
        }
    }
    // The shortest leads in kRecorded, such as "点击 · ", take 10 bytes: six for the two characters
    // and four for the dot with its spaces.
    if (t.size() >= 10) {
        for (const auto& row : kRecorded) {
            if (auto rest = after_prefix(t, row.prefix)) return message(row.key, str(row.label) + str(*rest), {{"target", *rest}});
        }
    }
    // Matches only when the bracket closes the text; the form that goes on with "并更新探索程式" is left
    // for the shape below.
    if (auto v = strip_affixes(t, "正在探索「", "」")) return message("exploringScenario", "Exploring scenario: " + str(*v), {{"scenario", *v}});
    if (auto v = strip_affixes(t, "正在验证「", "」")) return message("verifying", "Verifying: " + str(*v), {{"intent", *v}});
    if (auto v = strip_affixes(t, "正在探索「", "」并更新探索程式")) {
        return message("exploringAndUpdating", "Exploring and updating the plan: " + str(*v), {{"scenario", *v}});
    }
    if (auto v = strip_affixes(t, "正在从初始地址进入「", "」的共享前置")) {
        return message("enteringSharedSetup", "Entering the shared setup for: " + str(*v), {{"scenario", *v}});
    }
    if (auto v = strip_affixes(t, "已按用户要求忽略「", "」的全部场景")) return batch_ignored_text(*v, false).message;
    if (auto v = strip_affixes(t, "已忽略「", "」")) return message("ignored", "Ignored: " + str(*v), {{"item", *v}});
    if (auto rest = after_prefix(t, "已记录 ")) {
        static constexpr std::string_view kEnding = " 个操作";
        std::string_view count = *rest;
        if (count.size() >= kEnding.size() && count.substr(count.size() - kEnding.size()) == kEnding) {
            // Takes off the ending as often as it is repeated, so "已记录 5 个操作 个操作" also gives the
            // count "5".
            while (count.size() >= kEnding.size() && count.substr(count.size() - kEnding.size()) == kEnding) {
                count.remove_suffix(kEnding.size());
            }
            return message("recordedActions", "Recorded " + str(count) + " actions", {{"count", count}});
        }
    }
    // The digits test lets a step count through and leaves other words after "步骤" to the general
    // "正在探索" shape below, which is why this one has to come first.
    if (auto v = after_prefix(t, "正在探索步骤 "); v && text::is_decimal_digits(*v)) {
        return message("exploringStep", "Exploring step " + str(*v), {{"step", *v}});
    }
    // The test for a number keeps other bracketed remarks from being shown as an exit code;
    // negative codes such as "-1" are accepted.
    if (auto v = strip_affixes(t, "智能体执行失败（退出码 ", "）"); v && is_exit_code(*v)) {
        return message("agentFailedWithExit", "The agent failed (exit code " + str(*v) + ")", {{"code", *v}});
    }
    // There is no lead to recognise the text by, so the digits test alone keeps sentences that
    // merely end this way from matching.
    if (auto v = strip_affixes(t, "", " 项任务"); v && text::is_decimal_digits(*v)) {
        return message("planTasks", str(*v) + " tasks", {{"count", *v}});
    }
    if (auto v = after_prefix(t, "退出码 "); v && is_exit_code(*v)) {
        return message("exitCode", "Exit code " + str(*v), {{"code", *v}});
    }
    // Takes the last separator, so a command that contains the same words stays whole: "npm test ·
    // 退出码 1" gives command "npm test" and code "1". Position 0 is refused because no command would
    // be left.
    if (const auto at = t.rfind(" · 退出码 "); at != std::string_view::npos && at > 0) {
        const auto exit = t.substr(at + std::string_view(" · 退出码 ").size());
        if (is_exit_code(exit)) {
            return message("commandExitCode", str(t.substr(0, at)) + " · exit code " + str(exit),
                           {{"code", exit}, {"command", t.substr(0, at)}});
        }
    }
    // The loose leads come last because they accept any non-empty remainder. Placed earlier, this
    // one would turn "正在验证「登录」" into an intent that still has its brackets.
    if (auto v = after_prefix_and_colons(t, "正在验证")) return message("verifying", "Verifying: " + str(*v), {{"intent", *v}});
    if (auto v = after_prefix_and_colons(t, "正在探索")) return message("exploring", "Exploring: " + str(*v), {{"item", *v}});
    if (auto v = after_prefix_and_colons(t, "正在编写")) return message("writing", "Writing: " + str(*v), {{"item", *v}});
    if (auto rest = after_prefix(t, "智能体生成目标 · ")) return message("agentGoal", "Agent goal · " + str(*rest), {{"title", *rest}});
    return std::nullopt;
}

// Finds the message for a text, or none when it is unknown. Surrounding white space is ignored.
// The exact table has to be asked first: "正在验证 MCP 工具调用" has a row of its own but would also fit
// the general "正在验证" shape.
std::optional<LocalizedMessage> lookup_exploration_message_i18n(std::string_view text) {
    // Built once, on first use, and then only read, so threads can share it. Keys and row pointers
    // refer to the constant table, which lives as long as the program. If two rows had the same
    // text, emplace would keep the first.
    static const auto fixed = [] {
        std::unordered_map<std::string_view, const Fixed*> map;
        for (const auto& row : kFixed) map.emplace(row.text, &row);
        return map;
    }();
    const std::string_view t = trimmed(text);
    if (const auto found = fixed.find(t); found != fixed.end()) return message(found->second->key, str(found->second->fallback));
    return localize_patterned_exploration_message(t);
}

// Replaces the text by its English fallback and sets the companion, or clears the companion when
// nothing is found. Meant for the original text: after a first call the text is English, and a
// second call would usually find nothing and drop the companion.
void localize_exploration_message(std::optional<std::string>& text, std::optional<LocalizedMessage>& companion) {
    if (!text) {
        companion.reset();
        return;
    }
    auto found = lookup_exploration_message_i18n(*text);
    if (!found) {
        companion.reset();
        return;
    }
    // Copies the fallback before the message is moved into the companion on the next line.
    if (found->fallback) text = *found->fallback;
    companion = std::move(found);
}

// Picks the translation key for an error code. On a mobile device "exploration.runnerTimeout"
// becomes "server.exploration.mobile.runnerTimeout"; on other devices it becomes
// "error.exploration.runnerTimeout".
std::string error_message_key(std::string_view code, std::string_view device_kind) {
    static constexpr std::string_view kRunner = "exploration.runner";
    if (device_kind == "mobile" && code.starts_with(kRunner)) {
        const auto kind = code.substr(std::string_view("exploration.").size());
        // Only these five have a wording for mobile devices. Another code with the same beginning
        // falls through to the general key, so a new mobile wording needs its name added here.
        for (const std::string_view known : {"runnerFailed", "runnerTimeout", "runnerStopped", "runnerUnhealthy", "runnerUnavailable"}) {
            if (kind == known) return "server.exploration.mobile." + std::string(kind);
        }
    }
    return "error." + std::string(code);
}

StatusText read_status_text(std::string text) {
    // The lookup must come before `text` is moved into the result. The message holds its own
    // copies and does not refer to the text.
    auto message = lookup_exploration_message_i18n(text);
    return StatusText(std::move(text), std::move(message));
}

namespace {

// Puts the English fallback on show and keeps the message beside it. A status that is empty, has
// no message or has a message without a fallback stays as it is.
void show_fallback(std::optional<StatusText>& status) {
    if (!status || !status->message() || !status->message()->fallback) return;
    status = StatusText(*status->message()->fallback, status->message());
}

}  // namespace

// Works on its own copy, so the caller's view keeps the original texts. It makes no lookup: a text
// is replaced only if its message was attached earlier, for instance by read_status_text. The five
// fields below are the ones replaced; the rest pass through unchanged.
ExplorationStateView localize_exploration_state_view(ExplorationStateView view) {
    show_fallback(view.last_step);
    show_fallback(view.stage_message);
    show_fallback(view.stage_detail);
    show_fallback(view.waiting_reason);
    show_fallback(view.last_error);
    return view;
}

}  // namespace qorva::exploration
