// Plain sockets for the HTTP tests: no client library between the test and
// the bytes the server sends.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>
#include <cstddef>
#include <string>

namespace qorva::testing {

// A connection to 127.0.0.1:port, its receive buffer set first when
// `receive_buffer` is not 0; -1 when it fails.
inline int open_loopback(unsigned short port, int receive_buffer = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer != 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A connection to 127.0.0.1:port with a 10-second receive time-out, or -1.
inline int connect_loopback(unsigned short port) {
    const int fd = open_loopback(port);
    if (fd < 0) return -1;
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

// A loopback connection with a small receive window, so that the server's
// answer waits in its memory instead of the kernel's; -1 when it fails.
inline int connect_with_small_window(unsigned short port) { return open_loopback(port, 4096); }

inline void set_receive_timeout(int fd, std::chrono::milliseconds limit) {
    timeval timeout{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

// Reads until the server closes; false when it is still open after `limit`.
inline bool closed_by_server_within(int fd, std::chrono::milliseconds limit, std::string* received = nullptr) {
    set_receive_timeout(fd, limit);
    char buffer[65536];
    for (;;) {
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0) return true;
        if (n < 0) return errno == ECONNRESET;
        if (received) received->append(buffer, static_cast<std::size_t>(n));
    }
}

// Whether the server has closed `fd` (or answered on it and closed it):
// asked at once, without reading what it sent.
inline bool ended_by_server(int fd) {
    char byte = 0;
    const auto n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
}

// How many of `fds` the server has closed.
inline std::size_t count_ended_by_server(const std::vector<int>& fds) {
    std::size_t ended = 0;
    for (const int fd : fds) ended += ended_by_server(fd) ? 1 : 0;
    return ended;
}

}  // namespace qorva::testing
