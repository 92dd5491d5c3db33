#include "client/start_local_service.hpp"

#include <future>
#include <iostream>

#include <gtk/gtk.h>

#include "client/app.hpp"
#include "client/login_shell_path.hpp"
#include "client/main_window.hpp"
#include "client/sidecar.hpp"

namespace qorva::client {
namespace {

void on_dialog_closed(GtkDialog* dialog, int, gpointer data) {
    gtk_widget_destroy(GTK_WIDGET(dialog));
    static_cast<ClientApp*>(data)->request_exit(1);
}

// Runs a blocking step on a worker thread of its own and waits for it.
template <class Step>
auto run_blocking(Step step) {
    return std::async(std::launch::async, std::move(step)).get();
}

// The address text of the window, or nothing; on failure `failure` is set.
std::optional<std::string> start_and_wait(ClientApp& app, std::stop_token stop, std::optional<ClientText>& failure) {
    LocalAddress address;
    try {
        address = select_local_address();
    } catch (const std::system_error& error) {
        failure = ClientText{ClientMessage::PortUnavailable, {error.what()}};
        return std::nullopt;
    }
    app.log().write("info", "app", "selected local service address " + address.text());

    std::optional<std::string> path;
    try {
        path = run_blocking(login_shell_path);
    } catch (const std::exception&) {
        // Without the login shell's PATH the server inherits the client's.
    }

    SidecarCommand command;
    try {
        command.program = sidecar_program_path();
    } catch (const std::exception& error) {
        failure = ClientText{ClientMessage::ServerMissing, {error.what()}};
        return std::nullopt;
    }
    command.env["QORVA_BIND"] = address.text();
    if (path) command.env["PATH"] = *path;

    std::unique_ptr<SidecarProcess> process;
    const auto watch = std::make_shared<SidecarWatch>();
    try {
        const auto logger = app.logger();
        process = spawn_sidecar(command, [logger, watch](const SidecarEvent& event) {
            forward_sidecar_output(*logger, event);
            watch->record(event);
        });
    } catch (const std::exception& error) {
        failure = ClientText{ClientMessage::ServerStartFailed, {error.what()}};
        return std::nullopt;
    }
    app.log().write("info", "sidecar", "qorva sidecar spawned");

    // The wait ends early when the client ends or when the server does: a
    // server that gave up at start answers nothing, and its own last line
    // says why better than a time limit would.
    std::stop_source waiting;
    const std::stop_callback client_ending(stop, [&waiting] { waiting.request_stop(); });
    const std::stop_callback server_ended(watch->ended(), [&waiting] { waiting.request_stop(); });
    std::optional<ClientText> unhealthy;
    try {
        unhealthy = run_blocking([&] { return wait_for_local_service(address, kHealthTimeLimit, waiting.get_token()); });
    } catch (const std::exception& error) {
        process->stop();
        failure = ClientText{ClientMessage::ServerWaitFailed, {error.what()}};
        return std::nullopt;
    }
    if (stop.stop_requested()) {
        process->stop();
        return std::nullopt;
    }
    if (unhealthy) {
        if (auto ended = watch->exit_failure()) unhealthy = std::move(ended);
        app.log().write("error", "app", "local service startup failed: " + word(*unhealthy, language_from_environment()));
        process->stop();
        failure = *unhealthy;
        return std::nullopt;
    }
    app.log().write("info", "sidecar", "local service health check passed");

    // The client may be ending already (a signal); the server then goes at once.
    if (!app.state().store(std::move(process), address)) return std::nullopt;
    return "http://" + address.text() + "/";
}

}  // namespace

void fail_start(ClientApp& app, const ClientText& failure) {
    const ClientLanguage language = language_from_environment();
    const std::string text = word(failure, language);
    const std::string title = word({ClientMessage::StartFailedTitle, {}}, language);
    app.log().write("error", "app", "startup failed: " + text);
    std::cerr << "Qorva client startup failed: " << text << std::endl;
    app.run_on_ui([&app, text, title] {
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                                   text.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
        gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
        g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_closed), &app);
        gtk_widget_show_all(dialog);
    });
}

void start_local_service(ClientApp& app, std::stop_token stop) {
    std::optional<ClientText> failure;
    const auto url = start_and_wait(app, stop, failure);
    if (!url) {
        if (failure && !stop.stop_requested()) fail_start(app, *failure);
        return;
    }
    // The window is built on the UI thread; its failure ends the start there.
    app.run_on_ui([&app, url = *url] {
        try {
            open_main_window(app, url);
        } catch (const std::exception& error) {
            fail_start(app, {ClientMessage::WindowFailed, {error.what()}});
            return;
        }
        app.log().write("info", "app", "main window opened");
    });
}

}  // namespace qorva::client
