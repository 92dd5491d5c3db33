/*
 * Carries one action from the live bridge to its runner and hands back the runner's answer.
 * dispatch_bridge_action takes the device kind from the bridge and calls dispatch_runner_action,
 * which passes device work on to dispatch_mobile_action and builds the browser commands itself.
 * The two sides name elements differently, so each has its own locator translation. A wait sends
 * nothing to the runner and sleeps on the calling thread. Errors from translation or from the
 * runner pass up to the caller, except that a scroll drops a target it cannot translate.
 */
#include "services/exploration/actions/action_dispatch.hpp"

#include <charconv>
#include <thread>

#include "core/error.hpp"
#include "services/exploration/bridge/observation.hpp"
#include "services/exploration/live/bridge_registry.hpp"
#include "services/exploration/runner/runner_session.hpp"
#include "core/text.hpp"

namespace qorva::exploration {
namespace {

std::string_view trim(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t\r\n\f\v");
    if (begin == std::string_view::npos) return {};
    const auto end = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(begin, end - begin + 1);
}

// Puts a backslash before each backslash and double quote, so a value cannot end the quoted
// attribute it is placed in: a"b becomes a\"b.
std::string escape_attribute(std::string_view value) {
    std::string out;
    for (const char c : value) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else out += c;
    }
    return out;
}

// Blocks the calling thread for the whole time, so a runner lock held by the caller stays held
// during the wait.
Json waited(std::uint64_t millis) {
    std::this_thread::sleep_for(std::chrono::milliseconds(millis));
    return "waited " + std::to_string(millis) + "ms";
}

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

bool is_interaction_action(std::string_view action) { return action == "click" || action == "press" || action == "select"; }

std::uint64_t parse_wait_millis(const std::optional<std::string>& value, std::uint64_t cap) {
    std::string_view text = trim(value.value_or("1000"));
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::min<std::uint64_t>(1000, cap);
    std::uint64_t millis = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), millis);
    if (ec != std::errc() || end != text.data() + text.size()) return std::min<std::uint64_t>(1000, cap);
    return std::min(millis, cap);
}

// CSS goes through untouched; text and XPath get the engine prefix. Ids use the attribute form, so
// the id 1.a gives [id="1.a"] and needs none of the identifier escaping that a # selector would.
std::string locator_to_selector(const IrLocator& locator) {
    const std::string& value = locator.value;
    switch (locator.strategy) {
    case LocatorStrategy::Css: return value;
    case LocatorStrategy::Text: return "text=" + value;
    case LocatorStrategy::TestId: return "[data-testid=\"" + escape_attribute(value) + "\"]";
    case LocatorStrategy::AccessibilityId: return "[aria-label=\"" + escape_attribute(value) + "\"]";
    case LocatorStrategy::Id: return "[id=\"" + escape_attribute(value) + "\"]";
    case LocatorStrategy::XPath: return "xpath=" + value;
    // dispatch_runner_action sends a Ref in its own field and does not call this for it, so on
    // that path Hypium is the strategy that reaches the throw, before anything is sent.
    case LocatorStrategy::Ref:
    case LocatorStrategy::Hypium: break;
    }
    throw bad_request("exploration.locatorUnsupported");
}

Json build_runner_locator(const std::optional<IrLocator>& locator) {
    if (!locator) throw bad_request("exploration.locatorRequired");
    const std::string v(trim(locator->value));
    if (v.empty()) throw bad_request("exploration.locatorRequired");
    // The value's shape is tested before the strategy: a Text locator holding "@e5" is sent as a
    // reference, not as text to look for.
    if (v.starts_with('@')) return Json{{"ref", v}};
    // e12, e3.1: references of the device snapshot, whatever the strategy
    if (v.size() > 1 && v[0] == 'e' && v.find_first_not_of("0123456789.@", 1) == std::string::npos) {
        // The test looks at characters only. "e2" under a Text strategy is a reference too, while
        // "edit" fails on its second character and goes on to the strategy.
        return Json{{"ref", v}};
    }
    // The device selectors differ from the browser's: TestId and Id share "id=", AccessibilityId
    // becomes "label=", and an XPath is sent without a prefix. Values are not escaped because they
    // are not placed inside quotes.
    switch (locator->strategy) {
    case LocatorStrategy::Css:
    case LocatorStrategy::XPath: return Json{{"selector", v}};
    case LocatorStrategy::Text: return Json{{"selector", "text=" + v}};
    case LocatorStrategy::TestId:
    case LocatorStrategy::Id: return Json{{"selector", "id=" + v}};
    case LocatorStrategy::AccessibilityId: return Json{{"selector", "label=" + v}};
    case LocatorStrategy::Ref:
    case LocatorStrategy::Hypium: break;
    }
    return Json{{"ref", v}};
}

// Each branch returns, so an action that matches none reaches the final throw. That includes
// "select", which is_interaction_action accepts but which has no device command here.
Json dispatch_mobile_action(RunnerSession& runner, std::string_view action, const std::optional<IrLocator>& locator,
                            const std::optional<std::string>& value) {
    if (action == "wait") return waited(parse_wait_millis(value, kMobileWaitCapMs));
    if (action == "press") {
        // A press names its key by its value (Enter, Back, KEYCODE_…): with no
        // locator the key goes to the device, with one the element is tapped
        // first; without a key the element itself is pressed.
        const std::string key(trim(value.value_or("")));
        // Without a key the locator is mandatory: build_runner_locator throws when it is absent or
        // blank.
        if (key.empty()) return runner.send("mobile", "interactions.press", build_runner_locator(locator));
        // A blank locator counts as none here. Passing it to build_runner_locator would refuse the
        // press instead of sending the key to the device.
        const bool named = locator && !trim(locator->value).empty();
        Json params = named ? build_runner_locator(locator) : Json::object();
        params["key"] = key;
        return runner.send("mobile", "interactions.press", params);
    }
    if (action == "click" || action == "fill") {
        Json params = build_runner_locator(locator);
        // A missing value fills with empty text, and a given one is sent with its spaces, unlike
        // the key, direction and URL values, which are trimmed.
        if (action == "fill") params["value"] = value.value_or("");
        return runner.send("mobile", "interactions." + std::string(action), params);
    }
    if (action == "scroll") {
        // Case and outer spaces do not matter: " UP " scrolls up. An unknown word such as
        // "sideways" falls back to down rather than failing.
        std::string direction = text::ascii_lower(trim(value.value_or("down")));
        if (direction != "up" && direction != "top" && direction != "down" && direction != "left" &&
            direction != "right" && direction != "bottom") {
            direction = "down";
        }
        Json params{{"direction", direction}, {"amount", 1}, {"settle", true}};
        if (locator) {
            try {
                const Json target = build_runner_locator(locator);
                // Only a selector can serve as the stopping point. A target that translates to a
                // reference is left out, and the scroll is sent with its direction alone.
                if (target.contains("selector") && target["selector"].is_string()) params["until"] = target["selector"];
            } catch (const ApiError&) {
                // a scroll without a usable target still scrolls
            }
        }
        return runner.send("mobile", "scroll", params);
    }
    if (action == "assert") {
        // The observation itself is dropped; the answer "observed" tells only that the capture did
        // not throw.
        capture_mobile_observation(runner, "");
        return "observed";
    }
    if (action == "navigate") {
        const std::string url(trim(value.value_or("")));
        if (url.empty()) throw bad_request("exploration.valueRequired");
        return runner.send("mobile", "apps.openUrl", Json{{"url", url}, {"timeoutMs", 30000}});
    }
    throw bad_request("exploration.actionUnsupported");
}

Json dispatch_runner_action(RunnerSession& runner, bool mobile, std::string_view action,
                            const std::optional<IrLocator>& locator, const std::optional<std::string>& value,
                            const std::optional<std::string>& expected) {
    if (mobile) return dispatch_mobile_action(runner, action, locator, value);
    if (action == "navigate") return runner.send("browser", "navigate", Json{{"url", value.value_or("")}});
    if (action == "wait") return waited(parse_wait_millis(value));
    // The locator travels in exactly one of two fields: a Ref fills "ref" and leaves "selector"
    // empty, any other strategy does the reverse. With no locator, "selector" is empty and "ref"
    // is null.
    const bool by_ref = locator && locator->strategy == LocatorStrategy::Ref;
    const std::string selector = locator && !by_ref ? locator_to_selector(*locator) : std::string();
    Json params = Json::object();
    params["action"] = std::string(action);
    params["selector"] = selector;
    params["ref"] = by_ref ? Json(locator->value) : Json(nullptr);
    // Absent texts are sent as null, not as empty text, so filling with "" stays distinct from
    // having no value.
    params["value"] = text_or_null(value);
    params["expected"] = text_or_null(expected);
    return runner.send("browser", "execute", params);
}

Json dispatch_bridge_action(SessionBridge& bridge, RunnerSession& runner, std::string_view action,
                            const std::optional<IrLocator>& locator, const std::optional<std::string>& value,
                            const std::optional<std::string>& expected) {
    const bool mobile = bridge.device == BridgeDevice::Mobile;
    Json answer = dispatch_runner_action(runner, mobile, action, locator, value, expected);
    // The runner says when a fill went into a secure field (a password
    // field of a page or a secure view of a device).
    if (value && !value->empty() && answer.is_object() && answer.value("secure", Json(false)) == Json(true)) {
        {
            // The lock covers the list alone and is released before the runner is called, so other
            // users of the typed secrets do not wait on that call.
            std::lock_guard lock(bridge.typed_secrets_mutex);
            bridge.typed_secrets.push_back(*value);
        }
        // From now on the device's answers and pictures keep it out too.
        runner.add_device_secrets({*value});
    }
    return answer;
}

}  // namespace qorva::exploration
