// The exploration code's Chinese status texts and their message codes with
// English fallbacks, so the interface can show them in its own language.
// Where the code makes a text it makes the message beside it; a text is read
// back into its message only when nothing else came with it (texts from rows
// kept before, or copied from another record).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "realtime/localized_message.hpp"
#include "services/exploration/live/views.hpp"

namespace qorva::exploration {

// A status text and its message, made together.
struct ExplorationText {
    std::string text;  // the Chinese text, as logs and rows keep it
    LocalizedMessage message;

    // A field of the live view takes it with its message.
    operator StatusText() const& { return StatusText(text, message); }
    operator StatusText() && { return StatusText(std::move(text), std::move(message)); }
};

// A text the code did not make (an error's words, a stored row, a runner's
// progress): its message is read from the text, the only thing there is.
StatusText read_status_text(std::string text);

// The fixed text of a message key ("batchCancelled"); an unknown key is a
// programming error and throws std::logic_error.
ExplorationText fixed_exploration_text(std::string_view key);
// "<prefix><value>" of an action, wait or verification result, by its key
// ("actionFailed": "操作失败：<value>"); an unknown key throws std::logic_error.
ExplorationText result_text(std::string_view key, std::string_view value);
// "限制：「<intent>」未达成".
ExplorationText limitation_text(std::string_view intent);
// "可接受：瞬时状态未确认「<intent>」".
ExplorationText acceptable_transient_text(std::string_view intent);
// "阶段执行失败（<code>）".
ExplorationText stage_execution_failed_text(std::string_view code);
// "探索阶段结束：<status>".
ExplorationText stage_ended_text(std::string_view status);
// "正在记录操作探索过程", then "… · 已记录 N 个操作" once something is recorded.
ExplorationText recording_progress_text(std::uint64_t events);
// "已生成 N 个节点草稿", with "，M 个场景按真实 UI 标记为移除" when M > 0.
ExplorationText agent_loop_generated_text(std::size_t completed, std::size_t removed);
// "部分功能探索失败（N 个）".
ExplorationText batch_partially_failed_text(std::string_view failed);
// "前序功能失败，已跳过：<reason>".
ExplorationText batch_skipped_after_failure_text(std::string_view reason);
// "已按用户要求忽略「<title>」", or "…」的全部场景" when the feature was not ignored directly.
ExplorationText batch_ignored_text(std::string_view title, bool direct);
// A stored picture some of which was painted before it left the runner (a
// secret shown on it), by its path in the product's pictures.
ExplorationText screenshot_painted_text(std::string_view path);

// The interface's key for the words of an error code: "error.<code>", but
// for a runner error of a mobile session ("exploration.runnerFailed" and its
// kin) "server.exploration.mobile.<kind>", so a device run never reads as a
// failed browser.
std::string error_message_key(std::string_view code, std::string_view device_kind);

// The message of a recognised text (trimmed first), or none.
std::optional<LocalizedMessage> lookup_exploration_message_i18n(std::string_view text);
std::optional<LocalizedMessage> localize_patterned_exploration_message(std::string_view trimmed_text);
// Replaces a recognised text by its fallback and sets the companion; clears
// the companion otherwise.
void localize_exploration_message(std::optional<std::string>& text, std::optional<LocalizedMessage>& companion);
// A copy in which lastStep, stageMessage, stageDetail, waitingReason and
// lastError show the English fallback of their message, where they have one.
ExplorationStateView localize_exploration_state_view(ExplorationStateView view);
// The text between `prefix` and `suffix` when it has both.
std::optional<std::string_view> strip_affixes(std::string_view text, std::string_view prefix, std::string_view suffix);

}  // namespace qorva::exploration
