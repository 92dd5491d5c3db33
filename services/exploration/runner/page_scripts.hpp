// The page scripts the bridge sends to the controlled browser: each is one
// self-contained expression the runner evaluates in the page.
#pragma once

#include <string>
#include <string_view>

#include "services/exploration/runner/sensitive_fields.hpp"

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

// The fields whose values never leave the page (kSensitiveFieldSelectors,
// a quoted page-script text): not in a picture, in a form reading or a
// recorded event only as set or empty. The one list behind the mask, the
// readings and the recorder, shared with the runner.

}  // namespace qorva::exploration
