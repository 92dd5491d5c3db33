// How long the server waits on a peer before it gives the connection up.
#pragma once

#include <chrono>

namespace qorva {

struct ConnectionTimeouts {
    using ms = std::chrono::milliseconds;
    ms header{30'000};      // a request head, from the connection or its first byte to its end
    ms body{30'000};        // between two pieces of a request body
    ms keep_alive{60'000};  // an idle connection between two requests
    ms write{30'000};       // between two pieces of an answer the peer takes
    ms drain{10'000};       // open requests at shut-down, before their connections are cut
    ms ws_message{30'000};  // between two pieces of one unfinished WebSocket message
    ms ws_message_total{60'000};  // one WebSocket message, from its first piece to its last
    ms db_busy{10'000};     // a statement or a writer's turn on the database another program holds
    ms gate{10'000};        // a request kept off the workers by its place's gate, before its 503
    ms runner_command{60'000};  // one command to a browser or device runner, before it is given up
};

// The defaults, shortened by QORVA_TEST_TIMEOUTS_MS when it is set. Only the
// tests set it, so they need not wait half a minute for a time-out:
// "header=500,body=500,keep_alive=500,write=500,drain=1000,ws_message=500,
// ws_message_total=1000,db_busy=500,gate=500,runner_command=600000"
// (any subset; runner_command may also be longer, so that a stand-in runner
// that never answers keeps its exploration under way for a whole test).
// Read once per process.
const ConnectionTimeouts& connection_timeouts();

// The defaults with the overrides of such a text applied; unknown names and
// values that are not whole positive numbers are ignored.
ConnectionTimeouts parse_connection_timeouts(const char* text);

}  // namespace qorva
