// The display's own clock, for asks that carry a time (focus, raise).
#pragma once

#include <cstdint>

typedef struct _GtkWidget GtkWidget;

namespace qorva::client {

// The X server's time now, asked of it through `widget`'s window (a round
// trip); GDK_CURRENT_TIME (0) when the window is not on X11 or not made yet.
std::uint32_t display_time_now(GtkWidget* widget);

}  // namespace qorva::client
