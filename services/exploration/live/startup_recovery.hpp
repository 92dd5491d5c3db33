// What server start-up does for explorations cut short by a restart, and
// the once-per-start history clean-up it spawns.
#pragma once

#include <functional>

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

// Marks interrupted sessions, records the gaps and experience of an
// interrupted staged run, and shows the interrupted session as the live
// state. Logs its failures; never throws. When another program holds the
// database so that the marks cannot be written, the session is shown all
// the same and what is left is returned: a call that tries the marks again
// and answers true once they are written (or failed for another reason).
// Nothing is left otherwise.
std::function<bool()> restore_interrupted_exploration(const AppState& state);

// Starts the retention pass on a detached thread; its outcome is only logged.
void spawn_exploration_retention(const AppState& state);

}  // namespace qorva::exploration
