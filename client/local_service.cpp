/*
 * Picks a free loopback port and later checks whether the server answers on it.
 * wait_for_local_service repeats probe_local_service with short pauses; each probe opens a new
 * connection, sends one health request, reads to the end and hands the text to is_healthy_answer.
 * A failed probe is just false, whatever the cause, since a server still starting refuses
 * connections.
 */
#include "client/local_service.hpp"

#include <cerrno>
#include <condition_variable>
#include <mutex>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/text.hpp"

namespace qorva::client {
namespace {

constexpr auto kConnectTimeout = std::chrono::milliseconds(250);
constexpr auto kReadTimeout = std::chrono::milliseconds(250);
constexpr auto kPause = std::chrono::milliseconds(100);

// Sole owner of a descriptor; copying is barred because two owners would close it twice. It may
// hold the -1 of a failed socket call, which the destructor skips.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

sockaddr_in loopback(unsigned short port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// Connects in non-blocking mode, since a blocking connect has no limit of its own here. On failure
// the descriptor may stay non-blocking, so the caller should drop it.
bool connect_within(int fd, const sockaddr_in& address, std::chrono::milliseconds limit) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS) return false;
        pollfd waiting{fd, POLLOUT, 0};
        if (::poll(&waiting, 1, static_cast<int>(limit.count())) != 1) return false;
        // A socket also becomes writable when its connect has failed; only SO_ERROR tells the two
        // apart.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return false;
    }
    // Blocking mode is restored because the receive timeout set by the probe has no effect on a
    // non-blocking socket.
    return ::fcntl(fd, F_SETFL, flags) == 0;
}

}  // namespace

LocalAddress select_local_address() {
    const Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) throw std::system_error(errno, std::generic_category(), "socket");
    // Port 0 asks the system to choose; getsockname then overwrites it with the port chosen.
    sockaddr_in address = loopback(0);
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket.get(), 1) != 0) {
        throw std::system_error(errno, std::generic_category(), "bind 127.0.0.1:0");
    }
    socklen_t length = sizeof address;
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::system_error(errno, std::generic_category(), "getsockname");
    }
    return LocalAddress{ntohs(address.sin_port)};
}

// The fields are matched as exact text, so a space after a colon would fail. Requiring the service
// name rejects another program's 200 on the same port.
bool is_healthy_answer(const std::string& answer) {
    return answer.size() >= 12 && answer.rfind("HTTP/1.1 200", 0) == 0 &&
           answer.find(R"("status":"ok")") != std::string::npos &&
           answer.find(R"("service":"qorva")") != std::string::npos;
}

bool probe_local_service(const LocalAddress& address) {
    const Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0 || !connect_within(socket.get(), loopback(address.port), kConnectTimeout)) return false;
    // tv_usec must stay below one million, so kReadTimeout must be under a second; 250 ms becomes
    // 250000.
    timeval read_limit{0, static_cast<suseconds_t>(std::chrono::microseconds(kReadTimeout).count())};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &read_limit, sizeof read_limit);

    // "Connection: close" matters: the read loop below ends successfully only when the server
    // closes.
    const std::string request = "GET /api/v1/health HTTP/1.1\r\nHost: " + address.text() +
                                "\r\nConnection: close\r\n\r\n";
    std::size_t sent = 0;
    while (sent < request.size()) {
        // send may accept only part of the request. MSG_NOSIGNAL turns a closed peer into an error
        // instead of a SIGPIPE that would end the client.
        const auto n = ::send(socket.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    // Read until the server closes: an answer left open and silent fails the
    // attempt, as does one that is not text.
    std::string answer;
    char buffer[4096];
    for (;;) {
        const auto n = ::recv(socket.get(), buffer, sizeof buffer, 0);
        if (n == 0) break;
        if (n < 0) return false;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    return is_valid_utf8(answer) && is_healthy_answer(answer);
}

std::optional<ClientText> wait_for_local_service(const LocalAddress& address, std::chrono::milliseconds limit,
                                                  std::stop_token stop) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        // Probing comes before the checks, so even a zero limit gets one attempt, and an attempt
        // begun just before the limit may end after it.
        if (probe_local_service(address)) return std::nullopt;
        if (stop.stop_requested() || std::chrono::steady_clock::now() - start >= limit) break;
        // A stop ends the pause at once.
        std::mutex mutex;
        std::condition_variable_any pause;
        std::unique_lock lock(mutex);
        // The predicate is never true, so only the 100 ms or a stop ends the wait.
        pause.wait_for(lock, stop, kPause, [] { return false; });
    }
    return ClientText{ClientMessage::ServerNotHealthy,
                      {std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()), address.text()}};
}

}  // namespace qorva::client
