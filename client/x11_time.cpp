// Built on its own: Xlib's headers define names (None, Status, Success) that
// other sources of the shell use.
#include "client/x11_time.hpp"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace qorva::client {

std::uint32_t display_time_now(GtkWidget* widget) {
#ifdef GDK_WINDOWING_X11
    GdkWindow* window = widget == nullptr ? nullptr : gtk_widget_get_window(widget);
    if (window != nullptr && GDK_IS_X11_WINDOW(window)) return gdk_x11_get_server_time(window);
#endif
    (void)widget;
    return GDK_CURRENT_TIME;
}

}  // namespace qorva::client
