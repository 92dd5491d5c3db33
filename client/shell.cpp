#include "client/shell.hpp"

#include <csignal>
#include <cstdlib>
#include <iostream>

#include <glib-unix.h>
#include <gtk/gtk.h>

#include "client/app.hpp"
#include "client/main_window.hpp"
#include "client/shell_config.hpp"
#include "client/single_instance.hpp"
#include "client/start_local_service.hpp"
#include "os/child_process.hpp"

namespace qorva::client {
namespace {

ClientApp& app_of(gpointer data) { return *static_cast<ClientApp*>(data); }

void on_startup(GApplication*, gpointer data) { setup_client(app_of(data)); }
// A later start reaches the first through GtkApplication's activation.
void on_activate(GApplication*, gpointer data) { focus_main_window(app_of(data)); }
void on_shutdown(GApplication*, gpointer data) { handle_final_exit(app_of(data)); }

// A session ending or a terminal's Ctrl+C ends the client the way closing
// its window does, so the server is not left behind.
gboolean on_termination_signal(gpointer data) {
    ClientApp& app = app_of(data);
    app.log().write("info", "app", "termination signal received");
    stop_sidecar(app);
    app.request_exit(0);
    return G_SOURCE_CONTINUE;
}

// How long past the server's grace the client waits for a killed server to
// be reaped before it goes without it.
constexpr std::chrono::seconds kLeftServerWait{2};

// Gives up the application's name on the session bus, which a later start
// would otherwise hand over to (and which goes only with this process).
void let_go_of_bus_name(GtkApplication* gtk) {
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(gtk));
    if (bus == nullptr) return;
    GError* failure = nullptr;
    GVariant* answer = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "ReleaseName",
                                                   g_variant_new("(s)", kApplicationId), G_VARIANT_TYPE("(u)"),
                                                   G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &failure);
    if (answer != nullptr) g_variant_unref(answer);
    if (failure != nullptr) g_error_free(failure);
}

}  // namespace

void setup_client(ClientApp& app) {
    // The client runs without a window until the server answers.
    g_application_hold(G_APPLICATION(app.gtk()));
    app.log().write("info", "app", "application setup complete");
    app.spawn_task([&app](std::stop_token stop) { start_local_service(app, stop); });
}

void handle_main_window_close(ClientApp& app) {
    app.log().write("info", "app", "main window close requested");
    stop_sidecar(app);
    app.request_exit(0);
}

void handle_final_exit(ClientApp& app) { stop_sidecar(app, true); }

int run_client() {
    const SharedLogger logger = init_client_logger();
    logger->write("info", "app", "starting Qorva client");

    // Single instance: the bus decides when there is one, else the lock.
    GApplicationFlags flags = G_APPLICATION_DEFAULT_FLAGS;
    std::unique_ptr<InstanceLock> instance;
    if (!session_bus_available()) {
        const auto folder = instance_folder();
        auto claim = InstanceClaim::claim(folder);
        if (!claim.lock) {
            const auto problem = hand_over_to_first_instance(folder);
            if (!problem.empty()) logger->write("warn", "app", "second start could not reach the running instance: " + problem);
            return 0;
        }
        if (!claim.problem.empty()) logger->write("warn", "app", "single-instance guard: " + claim.problem);
        instance = std::move(claim.lock);
        flags = G_APPLICATION_NON_UNIQUE;
    }

    int argc = 0;
    if (!gtk_init_check(&argc, nullptr)) {
        std::cerr << "failed to build Qorva: cannot open the display" << std::endl;
        return 1;
    }
    GtkApplication* gtk = gtk_application_new(kApplicationId, flags);
    if (gtk == nullptr) {
        std::cerr << "failed to build Qorva: cannot create the application" << std::endl;
        return 1;
    }
    int status = 0;
    {
        ClientApp app(gtk, logger);
        if (instance) instance->watch([&app] { focus_main_window(app); });
        g_signal_connect(gtk, "startup", G_CALLBACK(on_startup), &app);
        g_signal_connect(gtk, "activate", G_CALLBACK(on_activate), &app);
        g_signal_connect(gtk, "shutdown", G_CALLBACK(on_shutdown), &app);
        const guint signal_sources[] = {g_unix_signal_add(SIGTERM, on_termination_signal, &app),
                                        g_unix_signal_add(SIGINT, on_termination_signal, &app),
                                        g_unix_signal_add(SIGHUP, on_termination_signal, &app)};

        status = g_application_run(G_APPLICATION(gtk), 0, nullptr);
        for (const guint source : signal_sources) g_source_remove(source);
        // The loop may have ended before the start-up task finished.
        stop_sidecar(app, true);
        // The window goes off the screen now, not when the process ends: what
        // it asked of the display waits in the connection until sent.
        if (GtkWindow* window = app.main_window()) gtk_widget_destroy(GTK_WIDGET(window));
        if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
        // The window is gone: a later start opens its own from now on,
        // whatever this client's server still waits for.
        if (instance) {
            instance.reset();
        } else {
            let_go_of_bus_name(gtk);
        }
        app.join_tasks();
        if (app.exit_code() != 0) status = app.exit_code();
        // A server kept by the kernel (its reads wait on a share that does
        // not answer) was told to end and killed after its grace; it lets go
        // of everything once the share answers. The client does not wait
        // for that: it says so and goes, leaving the stop's thread behind.
        if (!app.state().wait_stopped(kSidecarStopGrace + kLeftServerWait)) {
            logger->write("warn", "sidecar",
                          "the server has not ended " + std::to_string((kSidecarStopGrace + kLeftServerWait).count()) +
                              " s after it was told to; it was killed and ends once what it waits on answers");
            std::_Exit(status);
        }
        // Nothing the client started outlives it.
        process::shutdown_all_children();
    }
    g_object_unref(gtk);
    return status;
}

}  // namespace qorva::client
