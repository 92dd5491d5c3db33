// A loopback stand-in for a server: answers every connection with fixed
// bytes. Small enough to live in the test process.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace qorva::testing {

// A loopback listener that answers every connection with `answer` and then
// closes it, or keeps it open when `linger` is set. Starts after `delay`.
class StandIn {
public:
    StandIn(unsigned short port, std::string answer, std::chrono::milliseconds delay = std::chrono::milliseconds(0), bool linger = false)
        : thread_([=, this] { serve(port, answer, delay, linger); }) {}
    ~StandIn() {
        stop_ = true;
        thread_.join();
    }

    // Whether it listens within `limit` (false if its port could not be had).
    bool listening_within(std::chrono::milliseconds limit) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!listening_ && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return listening_;
    }

private:
    void serve(unsigned short port, const std::string& answer, std::chrono::milliseconds delay, bool linger) {
        std::this_thread::sleep_for(delay);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
            ::close(fd);
            return;
        }
        listening_ = true;
        timeval tick{0, 50'000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
        std::vector<int> held;
        while (!stop_) {
            const int peer = ::accept(fd, nullptr, nullptr);
            if (peer < 0) continue;
            char request[1024];
            ::recv(peer, request, sizeof request, 0);
            ::send(peer, answer.data(), answer.size(), MSG_NOSIGNAL);
            if (linger) {
                held.push_back(peer);
            } else {
                ::close(peer);
            }
        }
        for (const int peer : held) ::close(peer);
        ::close(fd);
    }

    std::atomic<bool> stop_{false};
    std::atomic<bool> listening_{false};
    std::thread thread_;
};

}  // namespace qorva::testing
