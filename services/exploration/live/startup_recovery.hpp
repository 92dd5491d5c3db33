// What server start-up does for explorations cut short by a restart, and
// the once-per-start history clean-up it spawns.
#pragma once

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

// Marks interrupted sessions, records the gaps and experience of an
// interrupted staged run, and shows the interrupted session as the live
// state. Logs its failures; never throws.
void restore_interrupted_exploration(const AppState& state);

// Starts the retention pass on a detached thread; its outcome is only logged.
void spawn_exploration_retention(const AppState& state);

}  // namespace qorva::exploration
