#include "support/server_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <thread>

#include "support/http_test_client.hpp"
#include "support/test_support.hpp"

namespace qorva::testing {

HttpReply parse_http_reply(const std::string& raw) {
    HttpReply reply;
    reply.raw = raw;
    const auto head_end = raw.find("\r\n\r\n");
    if (raw.size() < 12 || head_end == std::string::npos) return reply;
    reply.status = std::stoi(raw.substr(9, 3));
    std::size_t line = raw.find("\r\n") + 2;
    while (line < head_end) {
        const auto end = raw.find("\r\n", line);
        const auto colon = raw.find(':', line);
        std::string name = raw.substr(line, colon - line);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        reply.headers[name] = raw.substr(colon + 2, end - colon - 2);
        line = end + 2;
    }
    reply.body = raw.substr(head_end + 4);
    return reply;
}

HttpReply http_exchange(unsigned short port, const std::string& method, const std::string& target,
                        const std::string& body, const std::vector<std::string>& extra_headers) {
    const int fd = connect_loopback(port);
    if (fd < 0) return {};
    std::string request = method + " " + target + " HTTP/1.1\r\nConnection: close\r\n";
    bool has_host = false;
    for (const auto& header : extra_headers) has_host = has_host || header.rfind("Host:", 0) == 0;
    if (!has_host) request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    for (const auto& header : extra_headers) request += header + "\r\n";
    if (!body.empty() || method == "POST") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    std::size_t sent = 0;
    while (sent < request.size()) {
        const auto n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the server may answer and close before reading everything
        sent += static_cast<std::size_t>(n);
    }
    std::string raw;
    char buffer[65536];
    while (true) {
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        raw.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return parse_http_reply(raw);
}

namespace {

// The built server program with no arguments, in its own process.
pid_t start_server_program(const std::filesystem::path& working_dir, std::vector<std::string> env,
                           const std::filesystem::path& stderr_file, const std::filesystem::path& stdout_file,
                           unsigned max_open_files) {
    const auto program = built_program("app/qorva");
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(working_dir.c_str()) != 0) ::_exit(120);
        if (max_open_files != 0) {
            const rlimit limit{max_open_files, max_open_files};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(122);
        }
        const int err = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int out = stdout_file == stderr_file ? err : ::open(stdout_file.c_str(), O_WRONLY);
        ::dup2(err, 2);
        ::dup2(out, 1);
        std::vector<char*> envp;
        for (auto& text : env) envp.push_back(text.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        ::execve(program.c_str(), argv, envp.data());
        ::_exit(121);
    }
    return pid;
}

}  // namespace

ServerProcess::ServerProcess(const std::filesystem::path& workdir, std::map<std::string, std::string> env,
                             unsigned max_open_files)
    : stderr_path_(workdir / "stderr.txt") {
    env.emplace("HOME", (workdir / "home").string());
    env.emplace("PATH", "/usr/bin:/bin");
    env.emplace("QORVA_WORKDIR", workdir.string());
    env.emplace("QORVA_DATA_ROOT", (workdir / "data").string());
    std::filesystem::create_directories(workdir / "home");
    std::vector<std::string> texts;
    for (const auto& [name, value] : env) texts.push_back(name + "=" + value);
    pid_ = start_server_program(workdir, std::move(texts), stderr_path_, "/dev/null", max_open_files);
}

ServerProcess::ServerProcess(const UserLaunch& launch) : stderr_path_(launch.output), port_(launch.port) {
    pid_ = start_server_program(launch.working_dir, launch.env, launch.output, launch.output, 0);
}

ServerProcess::ServerProcess(const std::filesystem::path& workdir, unsigned short port,
                             std::map<std::string, std::string> env)
    : ServerProcess(workdir, [&] {
          env.merge(bind_env(port));
          return std::move(env);
      }()) {
    port_ = port;
}

// A clean stop first, so the server's own shut-down ends its children.
ServerProcess::~ServerProcess() {
    if (pid_ <= 0 || has_exited()) return;
    ::kill(pid_, SIGTERM);
    if (wait_exit(std::chrono::seconds(10)) < 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string ServerProcess::base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/v1"; }

bool ServerProcess::wait_until_serving(unsigned short port) {
    // Generous: start-up runs the migrations, which takes a while on a loaded machine.
    for (int i = 0; i < 1500; ++i) {
        if (const int fd = connect_loopback(port); fd >= 0) {
            ::close(fd);
            return true;
        }
        if (has_exited()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool ServerProcess::has_exited() {
    if (exited_) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        status_ = status;
    }
    return exited_;
}

int ServerProcess::wait_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!has_exited() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!exited_) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

void ServerProcess::signal(int number) { ::kill(pid_, number); }

std::string ServerProcess::stderr_text() const { return read_text_file(stderr_path_); }

std::map<std::string, std::string> bind_env(unsigned short port) {
    return {{"QORVA_BIND", "127.0.0.1:" + std::to_string(port)}};
}

}  // namespace qorva::testing
