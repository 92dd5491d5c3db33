/*
 * Reads a runner's answer, from a web page or a mobile node tree, into one Observation shape and
 * derives further values from it. capture_web_observation picks the source, the observation_from_
 * functions parse without touching the runner, and observe_with_retry adds at most one more try. A
 * finished Observation yields its JSON form, a signature that ignores element order, and a smaller
 * decision snapshot. Members of an unexpected type read as empty or absent, so an odd answer gives
 * a sparse observation. The outcome functions stand apart and map an action's kind and status to a
 * word and a line.
 */
#include "services/exploration/bridge/observation.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "services/exploration/bridge/evidence_records.hpp"
#include "services/exploration/ir/text_rules.hpp"
#include "services/exploration/runner/page_scripts.hpp"
#include "services/exploration/runner/runner_session.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"

namespace qorva::exploration {
namespace {

// The mobile limits apply while a device snapshot is read; the tighter decision limits apply when
// a decision snapshot is built. Page answers are not cut by any of them on reading.
constexpr std::size_t kVisibleTextLimit = 8000;
constexpr std::size_t kMobileElementLimit = 120;
constexpr std::size_t kMobileMessageLimit = 20;
constexpr std::size_t kMessageChars = 300;
constexpr std::size_t kDecisionElements = 40;
constexpr std::size_t kDecisionTextChars = 1200;

std::string text_member(const Json& object, std::string_view name) {
    if (!object.is_object()) return {};
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A trimmed text member; empty when absent, of another type or blank.
std::string trimmed_member(const Json& node, std::string_view name) {
    return std::string(trimmed(text_member(node, name)));
}

// Gives true, false, or nothing for a missing or non-boolean member. Callers compare with == true
// or == false, so a missing flag satisfies neither test.
std::optional<bool> bool_member(const Json& object, std::string_view name) {
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(name);
    if (found == object.end() || !found->is_boolean()) return std::nullopt;
    return found->get<bool>();
}

std::vector<std::string> text_items(const Json& object, std::string_view name) {
    std::vector<std::string> items;
    if (!object.is_object()) return items;
    const auto found = object.find(name);
    if (found == object.end() || !found->is_array()) return items;
    for (const auto& item : *found) {
        if (item.is_string()) items.push_back(item.get<std::string>());
    }
    return items;
}

// Free-form objects are kept with their members sorted by name.
Json sorted_members(const Json& value) { return Json::parse(to_sorted_json_text(value)); }

// Role and type are searched as one lower-case text, so the word lists below must be in lower
// case. The space keeps a word from forming across the two parts.
std::string role_and_type(const Json& node) {
    return text::ascii_lower(trimmed_member(node, "role") + " " + trimmed_member(node, "type"));
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
    return std::any_of(needles.begin(), needles.end(), [&](std::string_view n) { return text.find(n) != std::string_view::npos; });
}

bool is_sensitive_node(const Json& node) {
    if (bool_member(node, "password") == true) return true;
    return contains_any(role_and_type(node), {"securetextfield", "secure-text-field"});
}

bool contains_text(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

bool worth_retrying(const ApiError& error) {
    return error.code() != "exploration.runnerUnhealthy" && error.code() != "exploration.runnerTimeout";
}

}  // namespace

Observation observation_from_page_answer(const Json& answer) {
    // An answer that is not an object is read as an empty one, giving blank texts and no elements
    // instead of an error.
    const Json& raw = answer.is_object() ? answer : Json::object();
    Observation observation;
    observation.device_kind = "web";
    observation.url = text_member(raw, "url");
    observation.title = text_member(raw, "title");
    observation.visible_text = text_member(raw, "visibleText");
    observation.form_state = text_member(raw, "formState");
    const auto elements = raw.find("elements");
    const bool has_list = elements != raw.end() && elements->is_array();
    if (has_list) {
        for (const auto& element : *elements) observation.elements.push_back(sorted_members(element));
    }
    observation.validation_errors = text_items(raw, "validationErrors");
    observation.messages = text_items(raw, "messages");
    const auto total = raw.find("totalElements");
    // A count is accepted as unsigned or as a signed value of zero or more. Anything else, such as
    // -1, "12" or a missing member, falls back to the number of listed elements, or 0 without a
    // list.
    if (total != raw.end() && total->is_number_unsigned()) {
        observation.total_elements = total->get<std::uint64_t>();
    } else if (total != raw.end() && total->is_number_integer() && total->get<std::int64_t>() >= 0) {
        observation.total_elements = static_cast<std::uint64_t>(total->get<std::int64_t>());
    } else {
        observation.total_elements = has_list ? elements->size() : 0;
    }
    observation.truncated = bool_member(raw, "truncated") == true;
    observation.captured_at = utc_now_text();
    return observation;
}

// One pass over the nodes collects texts, errors, messages and interactive elements; sorting,
// dropping of repeats and cutting follow. A snapshot without a nodes array still gives an
// observation, with empty lists.
Observation observation_from_mobile_snapshot(const Json& snapshot, std::string_view start_address) {
    Observation observation;
    std::vector<std::string> texts;
    std::vector<Json> elements;
    const auto nodes = snapshot.is_object() ? snapshot.find("nodes") : snapshot.end();
    if (snapshot.is_object() && nodes != snapshot.end() && nodes->is_array()) {
        for (const auto& node : *nodes) {
            // Only an explicit false hides a node; a node without the flag is kept.
            if (bool_member(node, "visibleToUser") == false) continue;
            const std::string label = trimmed_member(node, "label");
            const std::string identifier = trimmed_member(node, "identifier");
            // A secure field's value never becomes a text or a name.
            const std::string value = is_sensitive_node(node) ? std::string() : trimmed_member(node, "value");
            // A label "Save" beats an identifier "btn_save", which beats the value. A secure field
            // with neither label nor identifier has no name and therefore makes no element.
            const std::string name = !label.empty() ? label : !identifier.empty() ? identifier : value;
            for (const std::string* text : {&label, &value}) {
                if (text->empty()) continue;
                if (!contains_text(texts, *text)) texts.push_back(*text);
                // An error text goes into validation_errors first, so the message test below finds
                // it there and does not list it twice.
                const bool error = looks_like_validation_error(*text);
                if (error && !contains_text(observation.validation_errors, *text)) {
                    observation.validation_errors.push_back(*text);
                }
                if (is_message_role(node) && !contains_text(observation.messages, *text) &&
                    !contains_text(observation.validation_errors, *text)) {
                    observation.messages.emplace_back(text::scalar_prefix(*text, kMessageChars));
                    if (observation.messages.size() > kMobileMessageLimit) observation.messages.resize(kMobileMessageLimit);
                }
            }
            if (name.empty() || !is_interactive_mobile_node(node)) continue;
            const bool disabled = bool_member(node, "enabled") == false || bool_member(node, "hittable") == false;
            const std::string ref = trimmed_member(node, "ref");
            Json element = Json::object();
            element["disabled"] = disabled;
            element["name"] = name;
            element["ref"] = ref;
            element["role"] = mobile_node_role(node);
            element["selector"] = ref;
            elements.push_back(std::move(element));
        }
    }
    // Sorting puts equal role and name pairs side by side, which the repeat check below needs,
    // since it looks only at the last kept element. The sort is stable, so of three "button|OK"
    // nodes the first in the snapshot survives with its ref.
    std::stable_sort(elements.begin(), elements.end(), [](const Json& a, const Json& b) {
        return text_member(a, "role") + "|" + text_member(a, "name") < text_member(b, "role") + "|" + text_member(b, "name");
    });
    for (auto& element : elements) {
        if (!observation.elements.empty() && same_role_and_name(observation.elements.back(), element)) continue;
        observation.elements.push_back(std::move(element));
    }
    // The total is taken after repeats are dropped and before the cut: 150 distinct elements give
    // total_elements 150, truncated true and 120 kept.
    observation.total_elements = observation.elements.size();
    observation.truncated = observation.elements.size() > kMobileElementLimit;
    if (observation.truncated) observation.elements.resize(kMobileElementLimit);
    std::string joined;
    for (const auto& text : texts) {
        if (!joined.empty()) joined += " | ";
        joined += text;
    }
    observation.visible_text = std::string(text::scalar_prefix(joined, kVisibleTextLimit));
    observation.device_kind = "mobile";
    observation.url = is_blank(start_address) ? std::string("app://mobile") : std::string(start_address);
    observation.title = "移动应用";
    observation.captured_at = utc_now_text();
    return observation;
}

Observation capture_mobile_observation(RunnerSession& runner, std::string_view start_address) {
    const Json answer = runner.send("mobile", "capture.snapshot", Json{{"forceFull", false}});
    return observation_from_mobile_snapshot(answer, start_address);
}

Observation capture_web_observation(RunnerSession& runner, std::string_view start_address, bool mobile) {
    if (mobile) return capture_mobile_observation(runner, start_address);
    return observation_from_page_answer(runner.send("browser", "observe", Json{{"script", observe_snapshot_script()}}));
}

// Only an ApiError can lead to a second try; other exceptions leave at once, and whatever the
// second try throws reaches the caller. The pause happens while the caller still holds the
// runner's lock.
Observation observe_with_retry(RunnerSession& runner, std::string_view start_address, bool mobile) {
    try {
        return capture_web_observation(runner, start_address, mobile);
    } catch (const ApiError& error) {
        if (!worth_retrying(error)) throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return capture_web_observation(runner, start_address, mobile);
}

Json serialize_observation(const Observation& o) {
    Json out = Json::object();
    out["deviceKind"] = o.device_kind;
    out["url"] = o.url;
    out["title"] = o.title;
    out["visibleText"] = o.visible_text;
    out["elements"] = Json::array();
    for (const auto& element : o.elements) out["elements"].push_back(element);
    out["validationErrors"] = o.validation_errors;
    out["messages"] = o.messages;
    out["formState"] = o.form_state;
    out["totalElements"] = o.total_elements;
    out["truncated"] = o.truncated;
    out["capturedAt"] = o.captured_at;
    return out;
}

// Role, name and disabled flag make the key; ref and selector are left out, so a changed ref alone
// gives the same key. An enabled OK button gives "button|OK|false".
std::string observation_element_key(const Json& element) {
    const bool disabled = bool_member(element, "disabled") == true;
    return text_member(element, "role") + "|" + text_member(element, "name") + "|" + (disabled ? "true" : "false");
}

// Keys and form entries are sorted, so their order does not matter: form_state "b|a" and "a||b"
// give the same entries. Messages, errors, counts and captured_at stay out, so a later look at an
// unchanged page gives the same signature.
std::string observation_signature(const Observation& o) {
    std::vector<std::string> keys;
    for (const auto& element : o.elements) keys.push_back(observation_element_key(element));
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> entries;
    for (const auto piece : text::split_keeping_empty(o.form_state, "|")) {
        if (!piece.empty()) entries.emplace_back(piece);
    }
    std::sort(entries.begin(), entries.end());
    std::string input;
    // The zero byte marks where each part ends; without it url "ab" with title "c" would hash like
    // url "a" with title "bc".
    for (const std::string* part : {&o.url, &o.title, &o.visible_text}) {
        input += *part;
        input += '\0';
    }
    for (const auto& key : keys) input += key + '\0';
    for (const auto& entry : entries) input += entry + '\0';
    return "sha256:" + sha256_hex(input);
}

DecisionSnapshot build_decision_snapshot(std::string snapshot_id, const Observation& o,
                                         std::optional<std::string> unavailable_reason) {
    Json body = Json::object();
    body["elements"] = Json::array();
    for (std::size_t i = 0; i < o.elements.size() && i < kDecisionElements; ++i) body["elements"].push_back(o.elements[i]);
    body["messages"] = o.messages;
    body["title"] = o.title;
    body["url"] = o.url;
    body["validationErrors"] = o.validation_errors;
    body["visibleText"] = std::string(text::scalar_prefix(o.visible_text, kDecisionTextChars));
    DecisionSnapshot snapshot;
    snapshot.snapshot_id = std::move(snapshot_id);
    try {
        // The replace handler swaps invalid UTF-8 for a replacement character, where the default
        // would throw. If writing fails anyway, the snapshot text is empty while url, title and
        // counts are still filled.
        snapshot.snapshot = body.dump(2, ' ', false, Json::error_handler_t::replace);
    } catch (const std::exception&) {
        snapshot.snapshot.clear();
    }
    snapshot.url = o.url;
    snapshot.title = o.title;
    // The larger count wins, since a page may report more elements than it lists: 30 listed of 200
    // gives total_nodes 200 and truncated true. Exactly 40 elements and 1200 characters, with
    // o.truncated false, count as complete.
    snapshot.total_nodes = std::max<std::uint64_t>(o.elements.size(), o.total_elements);
    snapshot.truncated = snapshot.total_nodes > kDecisionElements || o.truncated ||
                         text::scalar_count(o.visible_text) > kDecisionTextChars;
    snapshot.unavailable_reason = std::move(unavailable_reason);
    return snapshot;
}

std::string mobile_node_role(const Json& node) {
    if (auto role = trimmed_member(node, "role"); !role.empty()) return role;
    if (auto type = trimmed_member(node, "type"); !type.empty()) return type;
    return "element";
}

// A ref is required first, because elements use it as their selector. After that a non-empty
// actions list, the editable flag or a known role word is enough.
bool is_interactive_mobile_node(const Json& node) {
    if (trimmed_member(node, "ref").empty()) return false;
    if (node.is_object()) {
        const auto actions = node.find("actions");
        if (actions != node.end() && actions->is_array() && !actions->empty()) return true;
    }
    if (bool_member(node, "editable") == true) return true;
    // Words match anywhere in the text, so "tableviewcell" passes through "cell".
    return contains_any(role_and_type(node), {"button", "link", "text-field", "textfield", "textbox", "checkbox", "radio",
                                              "switch", "slider", "cell", "tab", "menu", "search", "select", "combobox",
                                              "toggle", "edit", "input"});
}

bool is_message_role(const Json& node) {
    return contains_any(role_and_type(node),
                        {"alert", "status", "toast", "notice", "banner", "snackbar", "static-text", "statictext"});
}

// Lower-casing serves the English words; "Password is Required" and "密码不能为空" both match.
bool looks_like_validation_error(std::string_view text) {
    return contains_any(text::ascii_lower(text),
                        {"error", "required", "invalid", "failed", "错误", "必填", "不能为空", "无效", "失败"});
}

// A missing or non-text member equals another missing one but differs from an empty string.
bool same_role_and_name(const Json& a, const Json& b) {
    const auto member = [](const Json& element, std::string_view name) -> std::optional<std::string> {
        if (!element.is_object()) return std::nullopt;
        const auto found = element.find(name);
        if (found == element.end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    };
    return member(a, "role") == member(b, "role") && member(a, "name") == member(b, "name");
}

bool has_url_scheme(std::string_view text) {
    const auto t = trimmed(text);
    return t.find("://") != std::string_view::npos && !t.starts_with("app://");
}

// The kind is looked at first, because the same status reads differently by kind: no_effect is ok
// for a wait but partial for an ordinary action.
std::pair<std::string, ExplorationText> describe_action_outcome_text(std::string_view kind, std::string_view detail,
                                                                    std::string_view status) {
    const auto line = [&](std::string_view word, std::string_view key) {
        return std::pair<std::string, ExplorationText>(std::string(word), result_text(key, detail));
    };
    if (kind == "wait") {
        if (status == "settled" || status == "no_effect") return line("ok", "wait");
        if (status == "failed") return line("failed", "waitFailed");
        return line("partial", "waitUncertain");
    }
    // An assert stays partial whatever its status, even "settled" or "failed", so this line must
    // come before the general failed test.
    if (kind == "assert") return line("partial", "verificationUncertain");
    if (status == "failed") return line("failed", "actionFailed");
    static constexpr std::array<std::string_view, 5> done{"accepted", "dispatched", "applied", "observed", "settled"};
    if (std::find(done.begin(), done.end(), status) != done.end()) return line("ok", "action");
    return line("partial", "actionUncertain");
}

std::pair<std::string, std::string> describe_action_outcome(std::string_view kind, std::string_view detail,
                                                            std::string_view status) {
    auto [word, line] = describe_action_outcome_text(kind, detail, status);
    return {std::move(word), std::move(line.text)};
}

}  // namespace qorva::exploration
