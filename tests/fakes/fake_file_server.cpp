// A loopback stand-in for a download server (the CDN of the demo archive).
//
//   fake_file_server <folder>
//
// Binds 127.0.0.1 on a free port and prints "port <n>" on standard output.
// GET /<path> answers the file <folder>/<path> with its Content-Length, or
// 404. Beside a file, "<file>.status" holds another status code to answer
// with, and "<file>.declare" a Content-Length to declare instead of the real
// one (the body is then never sent). Every request line is appended to
// <folder>/requests.log. Runs until killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void send_all(int fd, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        const auto n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

void serve(int fd, const fs::path& folder) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string line = head.substr(0, head.find("\r\n"));
    std::ofstream(folder / "requests.log", std::ios::app) << line << "\n";
    const auto first_space = line.find(' ');
    const auto second_space = line.find(' ', first_space + 1);
    const std::string target = line.substr(first_space + 1, second_space - first_space - 1);
    const fs::path file = folder / target.substr(1);
    if (target.find("..") != std::string::npos || !fs::is_regular_file(file)) {
        send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    int status = 200;
    if (fs::exists(file.string() + ".status")) status = std::stoi(read_file(file.string() + ".status"));
    if (fs::exists(file.string() + ".declare")) {
        send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + read_file(file.string() + ".declare") +
                         "\r\nConnection: close\r\n\r\n");
        return;
    }
    const std::string body = read_file(file);
    send_all(fd, "HTTP/1.1 " + std::to_string(status) + " Answer\r\nContent-Type: application/zip\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: fake_file_server <folder>\n";
        return 2;
    }
    const fs::path folder = argv[1];
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0) {
        std::perror("bind");
        return 1;
    }
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::cout << "port " << ntohs(address.sin_port) << std::endl;
    while (true) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        serve(fd, folder);
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
    }
}
