// The application handle every part of the client receives: the shared
// log, the running server's slot, the main window, background tasks, work
// handed to the UI thread, and the exit request.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "client/client_log.hpp"
#include "client/sidecar.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;

namespace qorva::client {

class ClientApp {
public:
    ClientApp(GtkApplication* gtk, SharedLogger logger);
    ~ClientApp();
    ClientApp(const ClientApp&) = delete;
    ClientApp& operator=(const ClientApp&) = delete;

    GtkApplication* gtk() const { return gtk_; }
    ClientLogger& log() const { return *logger_; }
    const SharedLogger& logger() const { return logger_; }
    ClientState& state() { return state_; }

    // The window labelled "main", or null; UI thread only.
    GtkWindow* main_window() const { return main_window_; }
    void set_main_window(GtkWindow* window) { main_window_ = window; }

    // Runs `work` on the UI thread soon; callable from any thread. Work
    // posted after the event loop has ended never runs.
    void run_on_ui(std::function<void()> work);
    // Runs `work` on a background thread that is asked to stop and joined
    // when the client ends.
    void spawn_task(std::function<void(std::stop_token)> work);
    // Ends the event loop; the process then exits with `code`. Any thread.
    void request_exit(int code);
    int exit_code() const { return exit_code_.load(); }

    // Asks every background task to stop and waits for them.
    void join_tasks();

private:
    GtkApplication* gtk_;
    SharedLogger logger_;
    ClientState state_;
    GtkWindow* main_window_ = nullptr;
    std::atomic<int> exit_code_{0};
    std::mutex tasks_mutex_;
    std::vector<std::jthread> tasks_;
};

}  // namespace qorva::client
