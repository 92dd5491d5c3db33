// A stand-in download server for the managed tools, on 127.0.0.1 only.
//
//   fake_tools_cdn <root folder>     prints "listening <port>"
//
// GET /<path> answers the file <root>/<path> (the query is ignored), or 404.
// A file "<root>/<path>.mode" changes the answer:
//   "404"             404 even though the file exists
//   "stall"           sends nothing and keeps the connection open
//   "short"           announces 1000 bytes more than it sends, then closes
//   "huge"            announces 1 GiB + 1 bytes, sends the file, then closes
//   "nolength"        sends the file without a length and closes
//   "delay"           waits three seconds, then answers normally
//   "redirect <url>"  302 to <url>
// Every request target is appended as one line to <root>/requests.log.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

fs::path root;
std::mutex log_mutex;

void send_all(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const auto n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void serve(int fd) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            ::close(fd);
            return;
        }
        request.append(buffer, static_cast<std::size_t>(n));
    }
    std::istringstream line(request.substr(0, request.find("\r\n")));
    std::string method, target;
    line >> method >> target;
    {
        std::lock_guard lock(log_mutex);
        std::ofstream(root / "requests.log", std::ios::app) << target << "\n";
    }
    const std::string path = target.substr(0, target.find('?'));
    const fs::path file = root / fs::path(path).relative_path();
    std::string mode;
    if (fs::exists(file.string() + ".mode")) mode = read_file(file.string() + ".mode");
    while (!mode.empty() && (mode.back() == '\n' || mode.back() == ' ')) mode.pop_back();

    if (mode == "delay") {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        mode.clear();
    }
    if (mode == "stall") {
        std::this_thread::sleep_for(std::chrono::minutes(10));
    } else if (mode.rfind("redirect ", 0) == 0) {
        send_all(fd, "HTTP/1.1 302 Found\r\nLocation: " + mode.substr(9) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    } else if (mode == "404" || path.find("..") != std::string::npos || !fs::is_regular_file(file)) {
        send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found");
    } else {
        const std::string body = read_file(file);
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
        if (mode == "short") head += "Content-Length: " + std::to_string(body.size() + 1000) + "\r\n";
        else if (mode == "huge") head += "Content-Length: 1073741825\r\n";
        else if (mode != "nolength") head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        send_all(fd, head + "\r\n" + body);
    }
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    root = argv[1];
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 64) != 0) {
        return 1;
    }
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::cout << "listening " << ntohs(address.sin_port) << std::endl;
    while (true) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) std::thread(serve, fd).detach();
    }
}
