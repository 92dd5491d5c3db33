// Finding a loopback port for the server and waiting for its health answer.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <variant>

#include "client/client_text.hpp"

namespace qorva::client {

// 127.0.0.1 and a port; `text()` is the form used for QORVA_BIND, the Host
// header and the window's address.
struct LocalAddress {
    unsigned short port = 0;
    std::string text() const { return "127.0.0.1:" + std::to_string(port); }
};

// A port the system picked on 127.0.0.1, with the socket closed again at once.
// Throws std::system_error.
LocalAddress select_local_address();

inline constexpr std::chrono::seconds kHealthTimeLimit{20};

// Polls GET /api/v1/health until the server answers as itself, the limit
// has passed between attempts, or a stop is requested. Nothing on success,
// else the failure to show the user. Blocking.
std::optional<ClientText> wait_for_local_service(const LocalAddress& address,
                                                  std::chrono::milliseconds limit = kHealthTimeLimit,
                                                  std::stop_token stop = {});

// One health attempt: true when the answer is the server's own "ok".
bool probe_local_service(const LocalAddress& address);
// The answer test of one attempt, on the whole text read.
bool is_healthy_answer(const std::string& answer);

}  // namespace qorva::client
