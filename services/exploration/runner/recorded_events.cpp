/*
 * Empties the page's event queue, turns the raw events into manifest entries and session steps,
 * and takes a screenshot when the page has changed. The steps returned by record_drained_events
 * are what capture_after_page_change searches for a navigation or dialog that has no frame yet.
 * RecordingProgress carries the counters, the last scroll path, the last captured page and the
 * manifest from one batch to the next, so one recording must pass the same object throughout.
 * Nothing here locks it.
 */
#include "services/exploration/runner/recorded_events.hpp"

#include <cstdio>
#include <thread>

#include "core/app_state.hpp"
#include "core/atomic_file.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "services/exploration/runner/page_scripts.hpp"
#include "services/exploration/live/recording.hpp"
#include "services/exploration/runner/runner_session.hpp"
#include "services/exploration/live/state.hpp"

namespace qorva::exploration {
namespace {

// A member of another type counts as missing, so a number under "path" yields the fallback instead
// of throwing.
std::string text_member(const Json& object, const char* name, std::string fallback) {
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : fallback;
}

// The views returned point at string literals and stay valid after the event is gone. A kind not
// listed here reads as page navigation.
std::string_view action_text(const std::string& kind, const Json& event) {
    if (kind == "click" || kind == "tap") return "点击";
    if (kind == "input") {
        const auto note = event.find("hierarchyNote");
        const bool sensitive = note != event.end() && note->is_string() &&
                               note->get<std::string>().find("敏感输入") != std::string::npos;
        return sensitive ? "输入敏感信息" : "输入";
    }
    if (kind == "check") return "勾选";
    if (kind == "uncheck") return "取消勾选";
    if (kind == "select") return "选择";
    if (kind == "submit") return "提交";
    if (kind == "key") return "按键";
    if (kind == "back") return "返回";
    if (kind == "scroll") return "滚动页面";
    if (kind == "dialog") return "打开弹窗";
    return "页面导航";
}

// Six digits are a minimum width: 7 gives frames/000007.png, and 1234567 keeps all seven digits.
std::string frame_path(std::uint64_t number) {
    char name[32];
    std::snprintf(name, sizeof name, "frames/%06llu.png", static_cast<unsigned long long>(number));
    return name;
}

}  // namespace

std::vector<Json> drain_recorded_events(RunnerSession& runner) {
    // The script splices the queue empty in the same evaluation that returns it, so an event is
    // handed out once; from here on it exists only in this answer.
    const Json answer = runner.send("browser", "drainRecordedEvents", Json{{"script", std::string(kDrainRecordedEventsScript)}});
    if (!answer.is_array()) return {};
    return std::vector<Json>(answer.begin(), answer.end());
}

Json normalize_recorded_event_json(const Json& raw) {
    try {
        return recorded_event_to_json(normalize_recorded_event(raw));
    } catch (const std::exception&) {
        // One malformed event must not lose the rest of its batch. The empty object has no
        // members, so later readers fall back to kind "navigation" and path "/".
        return Json::object();
    }
}

bool skip_repeated_scroll(const Json& event, std::optional<std::string>& last_scroll_path) {
    if (text_member(event, "kind", "navigation") != "scroll") {
        // Another kind of event ends the run of scrolls. For scroll /a, scroll /a, click, scroll
        // /a, only the second scroll is skipped.
        last_scroll_path.reset();
        return false;
    }
    const std::string path = text_member(event, "path", "/");
    if (last_scroll_path == path) return true;
    last_scroll_path = path;
    return false;
}

EventDescription describe_recorded_event(const Json& event) {
    const std::string kind = text_member(event, "kind", "navigation");
    const std::string action(action_text(kind, event));
    const auto target = event.find("target");
    const bool has_target = target != event.end() && target->is_object();
    std::string label = action;
    if (has_target) {
        const std::string name(trim_white_space(text_member(*target, "name", "")));
        // A blank target name leaves the label equal to the action, and the title is then the
        // action alone rather than the same word twice. A click on "Save" gives "点击 · Save".
        if (!name.empty()) label = name;
    }
    EventDescription description;
    description.title = label == action ? action : action + " · " + label;
    // Blank parts are left out so that no separator stands beside nothing. The path is added in
    // any case, so the detail has at least one part: "#save · Home · /edit", or just "/".
    std::vector<std::string> parts;
    if (has_target) {
        const std::string selector(trim_white_space(text_member(*target, "selector", "")));
        if (!selector.empty()) parts.push_back(selector);
    }
    const std::string page_title(trim_white_space(text_member(event, "pageTitle", "")));
    if (!page_title.empty()) parts.push_back(page_title);
    parts.push_back(text_member(event, "path", "/"));
    for (std::size_t i = 0; i < parts.size(); ++i) description.detail += (i ? " · " : "") + parts[i];
    return description;
}

std::vector<RecordedStep> record_drained_events(const std::vector<Json>& drained, std::chrono::milliseconds elapsed,
                                                ExplorationService& service, RecordingProgress& progress) {
    std::vector<RecordedStep> steps;
    for (const auto& raw : drained) {
        const Json event = normalize_recorded_event_json(raw);
        const std::string kind = text_member(event, "kind", "navigation");
        // This test must see scrolls and other kinds alike, because the others reset the
        // remembered path.
        if (skip_repeated_scroll(event, progress.last_scroll_path)) continue;
        // Scrolls are told to the service but get no number, no manifest entry and no returned
        // step, so they leave no gap in the sequence. With the counter at 4, click, scroll, input
        // become 5, none and 6.
        if (kind != "scroll") {
            const auto sequence = ++progress.event_counter;
            // The whole batch shares one elapsed time; the order within it is kept by the sequence
            // number.
            progress.manifest.events.push_back(
                {static_cast<std::int64_t>(sequence), kind, static_cast<std::int64_t>(elapsed.count()), event});
            steps.push_back({kind, text_member(event, "path", "/"), text_member(event, "dialogKey", ""), sequence});
        }
        const auto description = describe_recorded_event(event);
        service.record_exploration_event("action", "ok", description.title, description.detail);
    }
    return steps;
}

std::optional<PageChange> find_uncaptured_page_change(const std::vector<RecordedStep>& steps,
                                                      const std::optional<std::string>& last_page_key) {
    // Searching from the newest step means a batch yields at most one change: after navigation,
    // click, dialog, the dialog is tried first.
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        std::string key;
        if (it->kind == "navigation") {
            key = "navigation:" + it->path;
        } else if (it->kind == "dialog") {
            // A dialog without a key is told apart by its event number, such as "dialog:7", so two
            // unnamed dialogs count as different pages.
            key = "dialog:" + (it->dialog_key.empty() ? std::to_string(it->sequence) : it->dialog_key);
        } else {
            continue;
        }
        if (last_page_key != key) return PageChange{*it, key};
    }
    return std::nullopt;
}

void set_toolbar_host_visibility(RunnerSession& runner, bool visible) {
    // Setting an empty visibility removes the inline value, which gives the host back to its
    // stylesheet. Without a toolbar in the page the script does nothing.
    const std::string script = std::string("(() => { const host = document.getElementById('__qorva_toolbar_host'); ") +
                               "if (!host) return; host.style.visibility = '" + (visible ? "" : "hidden") + "'; })()";
    try {
        runner.send("browser", "observe", Json{{"script", script}});
    } catch (const std::exception&) {
        // The frame is taken all the same; the toolbar only shows in it.
    }
}

std::pair<std::string, std::uint64_t> capture_recording_frame(std::optional<std::uint64_t> event_sequence,
                                                              const AppState& state, RunnerSession& runner,
                                                              RecordingProgress& progress, bool full_page) {
    // The number is taken provisionally; the counter moves once the frame is stored, so a failed
    // attempt leaves no gap and the next one reuses the name.
    const std::string relative = frame_path(progress.frame_counter + 1);
    // What the user types while recording (a password) must never reach a
    // frame: the page is masked first, and a frame it cannot vouch for is not taken.
    Json mask;
    try {
        mask = runner.send("browser", "observe", Json{{"script", sensitive_mask_script()}});
    } catch (const ApiError&) {
        throw bad_gateway("exploration.screenshotMaskFailed");
    }
    // The answer must be exactly {"masked": true}. A further member, false or a non-object stops
    // the capture before the screenshot is requested.
    if (!mask.is_object() || mask.size() != 1 || !mask.contains("masked") || mask["masked"] != Json(true)) {
        throw bad_gateway("exploration.screenshotMaskFailed");
    }
    set_toolbar_host_visibility(runner, false);
    std::optional<Json> answer;
    std::optional<ApiError> failure;
    try {
        answer = runner.send("browser", "screenshot", Json{{"fullPage", full_page}});
    } catch (const ApiError& error) {
        // The error is held back so that the toolbar is made visible again before it is thrown.
        failure = error;
    }
    set_toolbar_host_visibility(runner, true);
    if (failure) throw *failure;
    if (!answer->is_string()) throw bad_gateway_with_detail("exploration.evidenceFailed", "screenshot answer is no text");
    const auto bytes = text::decode_base64(answer->get<std::string>());
    if (!bytes || bytes->empty()) throw bad_gateway_with_detail("exploration.evidenceFailed", "screenshot answer is no image");
    const auto folder = docs_store::recording_bundle_paths(state.data_root, progress.product_id, progress.recording_id);
    try {
        std::filesystem::create_directories(folder / "frames");
        // The file is written before its manifest entry is added, so the manifest does not name a
        // frame whose write failed.
        write_file_atomic(folder / relative, *bytes);
    } catch (const std::exception& error) {
        throw internal_error_from(error);
    }
    std::optional<std::int64_t> sequence;
    // A frame taken without an event keeps an empty sequence in the manifest.
    if (event_sequence) sequence = static_cast<std::int64_t>(*event_sequence);
    progress.manifest.evidence.push_back({relative, bytes->size(), sequence});
    ++progress.frame_counter;
    return {relative, bytes->size()};
}

void capture_after_page_change(const std::vector<RecordedStep>& steps, const AppState& state, RunnerSession& runner,
                               RecordingProgress& progress) {
    const auto change = find_uncaptured_page_change(steps, progress.last_page_key);
    if (!change) return;
    // The page gets a moment to settle before its frame is taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(change->step.kind == "dialog" ? 100 : 250));
    // A navigation is photographed as a full page, a dialog as the current view. The key is
    // remembered after the capture returns, so a page whose capture threw is not marked as done.
    capture_recording_frame(change->step.sequence, state, runner, progress, change->step.kind == "navigation");
    progress.last_page_key = change->key;
}

}  // namespace qorva::exploration
