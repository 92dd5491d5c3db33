/*
 * Sorts the runner's failure codes and puts them into words. One table gives a code its English
 * text and its device flag, and the lookups, the message text and the error body all draw on it.
 * The predicates build on each other: device failures are a part of the device-away failures, and
 * those are ruled out before a failure may count as the device answering. The overloads that take
 * an exception read the code from a RunnerCommandError and pass it on to the ones that take a
 * code.
 */
#include "services/exploration/runner/runner_failure.hpp"

#include <algorithm>
#include <array>

#include "services/exploration/runner/runner_session.hpp"

namespace qorva::exploration {
namespace {

// Both views must refer to text that lives as long as the table, as the literals below do.
struct Reason {
    std::string_view code;
    std::string_view words;  // English; the interface has its own in both languages
    bool device = false;     // the device or adb itself, not something on its screen
};

// A code missing here has no detail and is no device failure, though a predicate may still know
// it, as with elementDisabled. Setting the flag on an entry also makes it a device-away failure
// and stops it from counting as an answer of the device.
constexpr std::array kReasons{
    Reason{"adbMissing", "adb was not found on this computer. Install Android's platform tools (the adb package) and try again.", true},
    Reason{"adbTimeout", "adb did not answer in time. Check the device's connection and try again.", true},
    Reason{"adbFailed", "adb failed to reach the device.", true},
    Reason{"deviceNotFound", "The device is not connected. Plug it in, or connect it by its network address (host:port).", true},
    Reason{"deviceOffline",
           "The device is offline: it went away or lost its connection. Reconnect it (USB cable or network address) and try again; "
           "no screen can be observed or photographed until then.",
           true},
    Reason{"deviceUnauthorized",
           "The device has not allowed USB debugging from this computer. Unlock it and accept the \"Allow USB debugging\" prompt.", true},
    Reason{"deviceNoPermissions",
           "This computer has no permission to open the USB device. Add a udev rule for it (or join the plugdev group), plug it in "
           "again and allow USB debugging on the device.",
           true},
    Reason{"deviceNotBooted", "The device did not finish booting. Wait until it has started and try again.", true},
    Reason{"appNotForeground", "The app did not come to the front on the device. Unlock the device and check that the app opens.", false},
    Reason{"appStartFailed", "The app could not be started on the device.", false},
    Reason{"appNotInstalled", "The app is not installed on the device. Choose its install package or install it first.", false},
    Reason{"installFailed", "The install package could not be installed on the device.", false},
    Reason{"dumpFailed", "The device's screen could not be read.", false},
    Reason{"screenshotFailed", "The device's screen could not be photographed.", false},
    Reason{"sensitivityCheckFailed",
           "The screen could not be checked for secrets before its picture, because its content could not be read; no picture "
           "was taken. This is no sign of a password on the screen.",
           false},
    Reason{"elementNotFound", "No element on the device's screen matches.", false},
    Reason{"elementNotVisible", "The element is not visible on the device's screen.", false},
    Reason{"elementOffScreen", "The element lies outside the device's screen and could not be scrolled into view.", false},
    Reason{"tooManySecrets",
           "The run knows more secrets than the device runner can hold, so it refused the command rather than show one.", false},
};

// The pointer leads into the constant table, so callers may keep it. The comparison is exact and
// case-sensitive, and an empty code finds nothing.
const Reason* find_reason(std::string_view code) {
    for (const auto& reason : kReasons) {
        if (reason.code == code) return &reason;
    }
    return nullptr;
}

// The runner's code of a failure, or "" when it is no RunnerCommandError.
std::string runner_code_of(const std::exception& failure) {
    const auto* runner = dynamic_cast<const RunnerCommandError*>(&failure);
    return runner ? runner->runner_code() : std::string();
}

}  // namespace

std::optional<LocalizedMessage> runner_failure_detail(std::string_view runner_code) {
    const Reason* reason = find_reason(runner_code);
    if (!reason) return std::nullopt;
    return localized_message_fallback(localized_message_new("server.exploration.runnerReason." + std::string(reason->code)),
                                      std::string(reason->words));
}

std::optional<LocalizedMessage> runner_failure_detail(const std::exception& failure) {
    // Another kind of exception gives an empty code, which the table does not hold, so the result
    // is none.
    return runner_failure_detail(runner_code_of(failure));
}

bool is_device_failure(std::string_view runner_code) {
    const Reason* reason = find_reason(runner_code);
    return reason && reason->device;
}

bool is_refused_before_input(std::string_view runner_code) {
    // This list is separate from the table because several of its codes have no words there, such
    // as keyUnsupported. A new code for a command refused in advance has to be added here, or its
    // failure will not be reported as one where nothing was typed or tapped.
    static constexpr std::array<std::string_view, 10> kRefused{
        "textUnsupported", "elementNotFound",  "elementDisabled", "elementNotVisible", "selectorUnsupported",
        "selectorInvalid", "locatorRequired",  "keyUnsupported",  "invalidParams",     "notConfigured"};
    return std::find(kRefused.begin(), kRefused.end(), runner_code) != kRefused.end();
}

bool shows_device_answering(std::string_view runner_code) {
    // An empty code names no cause, so it proves nothing about the device.
    if (runner_code.empty() || is_device_away_failure(runner_code)) return false;
    static constexpr std::array<std::string_view, 4> kSilent{"dumpFailed", "screenshotFailed", "sensitivityCheckFailed",
                                                             "tooManySecrets"};
    if (std::find(kSilent.begin(), kSilent.end(), runner_code) != kSilent.end()) return false;
    // Refused before input, but for the ones that needed the screen read first.
    const bool read_screen =
        runner_code == "elementNotFound" || runner_code == "elementNotVisible" || runner_code == "elementDisabled";
    // The three screen-reading codes also stand in the refused list, so they need their own
    // exception. elementNotFound gives true through read_screen, keyUnsupported gives false, and
    // elementOffScreen gives true because it is not in the refused list.
    return read_screen || !is_refused_before_input(runner_code);
}

bool is_device_away_failure(std::string_view runner_code) {
    return is_device_failure(runner_code) || runner_code == "appNotForeground" || runner_code == "appStartFailed" ||
           runner_code == "appNotInstalled";
}

std::string runner_failure_text(const ApiError& error, std::string_view runner_code, std::string_view reason) {
    std::string text = error.message();
    const Reason* known = find_reason(runner_code);
    if (!known && reason.empty()) return text;
    // The full stop goes only when something follows it. "Runner failed." with an unknown code and
    // the reason "no answer" becomes "Runner failed: no answer"; with neither words nor reason it
    // has already been returned unchanged.
    if (text.ends_with('.')) text.pop_back();
    if (known) {
        text += " [" + std::string(known->code) + "]: " + std::string(known->words);
        if (!reason.empty()) text += " (" + std::string(reason) + ")";
        return text;
    }
    return text + ": " + std::string(reason);
}

Json runner_failure_body(const ApiError& error) {
    // Extending the error's own body keeps the members it already has. A runner code without words
    // leaves that body as it is.
    Json body = parse_json_strict(error.body());
    if (const auto detail = runner_failure_detail(error)) body["detailI18n"] = to_json(*detail);
    return body;
}

std::string runner_failure_text(const ApiError& error) {
    const auto* runner = dynamic_cast<const RunnerCommandError*>(&error);
    // Other errors carry no runner code or reason, so their message stands alone.
    if (!runner) return error.message();
    return runner_failure_text(error, runner->runner_code(), runner->reason());
}

}  // namespace qorva::exploration
