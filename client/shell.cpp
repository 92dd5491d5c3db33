#include "client/shell.hpp"

#include <csignal>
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
        app.join_tasks();
        // Nothing the client started outlives it.
        process::shutdown_all_children();
        if (app.exit_code() != 0) status = app.exit_code();
        instance.reset();
    }
    g_object_unref(gtk);
    return status;
}

}  // namespace qorva::client
