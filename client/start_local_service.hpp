// The start-up task: a free port, the server started on it, its health
// answer awaited, then window "main" on its address; any failure is shown
// in a message dialog and ends the client with exit code 1.
#pragma once

#include <stop_token>
#include <string>

namespace qorva::client {

class ClientApp;

// Runs on a background task, once per run.
void start_local_service(ClientApp& app, std::stop_token stop);

// Logs `text`, shows it in the failure dialog and, once the user has closed
// the dialog, ends the client with exit code 1. Any thread.
void fail_start(ClientApp& app, const std::string& text);

}  // namespace qorva::client
