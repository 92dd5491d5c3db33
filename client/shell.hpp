// The client's entry and the wiring of its GTK shell: single instance, the
// start-up task, the close of window "main" and the end of the event loop.
#pragma once

namespace qorva::client {

class ClientApp;

// Runs the whole client and answers its exit status: 0 after window "main"
// was closed (or after handing over to a running instance), 1 after a
// failed start.
int run_client();

// The shell's set-up step, on the UI thread once the event loop is ready.
void setup_client(ClientApp& app);
// The close request of window "main": stop the server, end with 0.
void handle_main_window_close(ClientApp& app);
// The event loop's final exit, whatever caused it.
void handle_final_exit(ClientApp& app);

}  // namespace qorva::client
