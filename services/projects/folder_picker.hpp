// The native folder dialog on the user's desktop. It only reports the
// chosen path; opening it is "/projects/open"'s work.
#pragma once

#include "core/json.hpp"

namespace qorva {

// {"status": "ok", "path"}, {"status": "cancelled"} or {"status": "error",
// "code", "message"}. On Linux the dialog is zenity's folder selection; with
// no graphical display nothing is started. Blocks until the dialog closes.
Json select_project_folder();

}  // namespace qorva
