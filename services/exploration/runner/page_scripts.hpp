// The page scripts the bridge sends to the controlled browser: each is one
// self-contained expression the runner evaluates in the page.
#pragma once

#include <string>
#include <string_view>

namespace qorva::exploration {

// Reads the page into the observation's raw form: url, title, visibleText,
// elements, totalElements, validationErrors, messages, formState, truncated.
const std::string& observe_snapshot_script();
// A short change-oriented reading: url, title, signature, counts, feedback,
// loading, truncated.
const std::string& page_probe_script();
// Covers every sensitive field with an opaque fill and answers {masked:true}
// only when each one really shows it (a page policy may block the style).
const std::string& sensitive_mask_script();
// The script that appends one raw event per user action to window.__qorvaEvents.
const std::string& load_recorder_script();

// The fields whose values never leave the page, as a quoted page-script
// text: not in a picture, in a form reading or a recorded event only as set
// or empty. The one list behind the mask, the readings and the recorder.
inline constexpr std::string_view kSensitiveFieldSelectors =
    R"js('input[type="password"],input[autocomplete*="one-time-code"],input[autocomplete*="cc-"],)js"
    R"js(input[name*="card"],input[name*="cvv"],input[autocomplete*="password" i],input[name*="password" i]')js";

inline constexpr std::string_view kSensitiveMaskStyleId = "__qorva_sensitive_mask";
// The fill of a masked field, as the page's computed style writes it.
inline constexpr std::string_view kSensitiveMaskColour = "rgb(17, 24, 39)";

}  // namespace qorva::exploration
