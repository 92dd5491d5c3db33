// The start-up task: a free port, the server started on it, its health
// answer awaited, then window "main" on its address; any failure is shown
// in a message dialog and ends the client with exit code 1.
#pragma once

#include <stop_token>

#include "client/client_text.hpp"

namespace qorva::client {

class ClientApp;

// Runs on a background task, once per run.
void start_local_service(ClientApp& app, std::stop_token stop);

// Words `failure` in the language of the user's locale (no page is there to
// say the interface's), logs it, shows it in the failure dialog and, once the
// user has closed the dialog, ends the client with exit code 1. Any thread.
void fail_start(ClientApp& app, const ClientText& failure);

}  // namespace qorva::client
