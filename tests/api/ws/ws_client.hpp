// A real WebSocket client and an in-process "/ws" server on 127.0.0.1,
// shared by the WebSocket tests and the realtime benchmark.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/ws/session.hpp"

namespace qorva::testing {

class WsTestClient {
public:
    struct Options {
        std::map<std::string, std::string> headers;  // extra handshake headers (Origin, …)
        int receive_buffer_bytes = 0;                 // SO_RCVBUF before connecting, 0 to leave it
        std::chrono::milliseconds timeout{10000};
    };

    WsTestClient(unsigned short port, Options options);
    explicit WsTestClient(unsigned short port) : WsTestClient(port, Options{}) {}
    ~WsTestClient();

    // The next text message; throws std::runtime_error on time-out or a closed connection.
    std::string read_text();
    // Reads until the connection ends; returns the messages read and whether
    // it ended with an error (true) rather than a clean close.
    std::pair<std::vector<std::string>, bool> read_until_end();

    void send_text(const std::string& text);
    void send_binary(const std::string& bytes);
    void ping(const std::string& payload);
    void pong(const std::string& payload);
    void close();
    // Ends the connection from another thread: a read waiting on it there
    // fails at once instead of at its time-out.
    void interrupt();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Many connections read at once on a few threads; `on_message` runs on those
// threads for every text message, with the index of the connection.
class WsClientFleet {
public:
    using OnMessage = std::function<void(std::size_t connection, std::string_view text)>;
    WsClientFleet(unsigned short port, std::size_t connections, OnMessage on_message, std::size_t threads = 2);
    ~WsClientFleet();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Status and body of a plain HTTP exchange.
struct RawHttpReply {
    unsigned status = 0;
    std::string body;
};
// `head`: the request is a HEAD request, so the answer has no body.
RawHttpReply raw_http_exchange(unsigned short port, const std::string& request_text, bool head = false);

// Accepts connections on a free loopback port and hands every request to the
// WebSocket endpoint, as the server's router does for GET "/ws". Commands
// call the options' feature calls, or the server program's list of commands,
// and run on the options' pool, or on one of the server's own; either is
// shut down, and its commands waited for, when the server goes.
class InProcessWsServer {
public:
    explicit InProcessWsServer(AppState state, WsConnectionOptions options = {}, std::size_t threads = 2);
    ~InProcessWsServer();
    unsigned short port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qorva::testing
