#include "support/server_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <mutex>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "os/platform.hpp"
#include "support/http_test_client.hpp"
#include "support/test_support.hpp"

namespace qorva::testing {

std::string reply_code(const HttpReply& reply) {
    const auto body = nlohmann::json::parse(reply.body, nullptr, false);
    return body.is_object() ? body.value("code", "") : "";
}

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

HttpReply exchange_raw(unsigned short port, const std::string& request, std::chrono::seconds receive_timeout) {
    const int fd = connect_loopback(port);
    if (fd < 0) return {};  // status 0: nothing listens there
    timeval timeout{static_cast<time_t>(receive_timeout.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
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

bool starts_with_ignoring_case(const std::string& text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

// The proof of each server port, asked once the way the interface asks.
std::mutex proof_mutex;
std::map<unsigned short, std::string> proofs;

std::string fetch_proof(unsigned short port) {
    const HttpReply reply = exchange_raw(port, "GET /api/v1/interface-proof HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                   std::to_string(port) + "\r\nConnection: close\r\n\r\n");
    if (reply.status != 200) return {};
    try {
        return nlohmann::json::parse(reply.body).at("proof").get<std::string>();
    } catch (const std::exception&) {
        return {};
    }
}

HttpReply send_exchange(unsigned short port, const std::string& method, const std::string& target,
                        const std::string& body, const std::vector<std::string>& extra_headers,
                        std::chrono::seconds receive_timeout, const std::string& proof) {
    std::string request = method + " " + target + " HTTP/1.1\r\nConnection: close\r\n";
    bool has_host = false;
    for (const auto& header : extra_headers) has_host = has_host || header.rfind("Host:", 0) == 0;
    if (!has_host) request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    if (!proof.empty()) request += "X-Qorva-Proof: " + proof + "\r\n";
    for (const auto& header : extra_headers) {
        if (header != kWithoutProof) request += header + "\r\n";
    }
    if (!body.empty() || method == "POST") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    return exchange_raw(port, request, receive_timeout);
}

}  // namespace

void forget_interface_proof(unsigned short port) {
    const std::lock_guard lock(proof_mutex);
    proofs.erase(port);
}

std::string interface_proof(unsigned short port, bool fresh) {
    {
        const std::lock_guard lock(proof_mutex);
        const auto found = proofs.find(port);
        if (!fresh && found != proofs.end()) return found->second;
    }
    std::string proof = fetch_proof(port);
    const std::lock_guard lock(proof_mutex);
    if (proof.empty()) proofs.erase(port);
    else proofs[port] = proof;
    return proof;
}

const std::string& ServerProcess::interface_proof() const {
    if (proof_.empty() || proof_pid_ != pid_) {
        proof_ = qorva::testing::interface_proof(port_, true);
        proof_pid_ = pid_;
    }
    return proof_;
}

HttpReply http_exchange(unsigned short port, const std::string& method, const std::string& target,
                        const std::string& body, const std::vector<std::string>& extra_headers,
                        std::chrono::seconds receive_timeout) {
    bool prove = true;
    for (const auto& header : extra_headers) {
        if (header == kWithoutProof || starts_with_ignoring_case(header, "x-qorva-proof:")) prove = false;
    }
    if (!prove) return send_exchange(port, method, target, body, extra_headers, receive_timeout, {});
    HttpReply reply = send_exchange(port, method, target, body, extra_headers, receive_timeout, interface_proof(port));
    // A server started again on the port since has drawn another proof; it
    // refused the request before doing anything.
    if (reply.status == 403 && reply.body.find("http.interfaceProofMissing") != std::string::npos) {
        reply = send_exchange(port, method, target, body, extra_headers, receive_timeout, interface_proof(port, true));
    }
    return reply;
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
        // Nothing else of the test's: a listening socket inherited here would
        // keep its port taken after the test closed it.
        ::close_range(3, ~0U, 0);
        std::vector<char*> envp;
        for (auto& text : env) envp.push_back(text.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        ::execve(program.c_str(), argv, envp.data());
        ::_exit(121);
    }
    return pid;
}

using Listener = platform::TcpListener;

// Inodes of the sockets among the open files of process `pid`.
std::set<unsigned long> socket_inodes(pid_t pid) {
    std::set<unsigned long> inodes;
    std::error_code error;
    std::filesystem::directory_iterator entry("/proc/" + std::to_string(pid) + "/fd", error);
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        std::error_code gone;  // the file may close while it is looked at
        const auto target = std::filesystem::read_symlink(entry->path(), gone).string();
        if (!gone && target.rfind("socket:[", 0) == 0) inodes.insert(std::stoul(target.substr(8)));
    }
    return inodes;
}

// Listening sockets of `pid` itself, leaving out any it shares with this
// test process (inherited before it started its program).
std::vector<Listener> own_listeners(pid_t pid, const std::vector<Listener>& listeners) {
    const auto own = socket_inodes(pid);
    const auto ours = socket_inodes(::getpid());
    std::vector<Listener> found;
    for (const auto& listener : listeners) {
        if (own.contains(listener.inode) && !ours.contains(listener.inode)) found.push_back(listener);
    }
    return found;
}

unsigned short port_in_bind(const std::map<std::string, std::string>& env) {
    const auto bind = env.find("QORVA_BIND");
    if (bind == env.end()) return 0;
    const auto colon = bind->second.rfind(':');
    if (colon == std::string::npos) return 0;
    try {
        const auto port = std::stoul(bind->second.substr(colon + 1));
        return port <= 65535 ? static_cast<unsigned short>(port) : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace

std::vector<unsigned short> own_listening_ports(pid_t pid) {
    std::vector<unsigned short> ports;
    for (const auto& listener : own_listeners(pid, platform::tcp_listeners())) ports.push_back(listener.port);
    return ports;
}

ServerProcess::ServerProcess(const std::filesystem::path& workdir, std::map<std::string, std::string> env,
                             unsigned max_open_files)
    : stderr_path_(workdir / "stderr.txt"), port_(port_in_bind(env)) {
    env.emplace("HOME", (workdir / "home").string());
    env.emplace("PATH", "/usr/bin:/bin");
    env.emplace("QORVA_WORKDIR", workdir.string());
    env.emplace("QORVA_DATA_ROOT", (workdir / "data").string());
    // The test's own temporary folder, or one in `workdir`: a server without
    // TMPDIR hands none to its runner, whose browser folders would then land
    // in the machine's /tmp, and stay there when the runner is ended outright.
    const char* own_tmp = std::getenv("TMPDIR");
    if (own_tmp != nullptr && *own_tmp != '\0') {
        env.emplace("TMPDIR", own_tmp);
    } else {
        env.emplace("TMPDIR", (workdir / "tmp").string());
        std::filesystem::create_directories(workdir / "tmp");
    }
    std::filesystem::create_directories(workdir / "home");
    working_dir_ = workdir;
    stdout_path_ = "/dev/null";
    max_open_files_ = max_open_files;
    for (const auto& [name, value] : env) env_.push_back(name + "=" + value);
    launch();
}

ServerProcess::ServerProcess(const UserLaunch& launch)
    : stderr_path_(launch.output), port_(launch.port), working_dir_(launch.working_dir), stdout_path_(launch.output),
      env_(launch.env) {
    this->launch();
}

// Port 0: a free port is chosen here rather than by the system, because the
// server hands its configured address to the agents it starts.
ServerProcess::ServerProcess(const std::filesystem::path& workdir, unsigned short port,
                             std::map<std::string, std::string> env)
    : ServerProcess(workdir, [&] {
          env.merge(bind_env(port != 0 ? port : free_loopback_port()));
          return std::move(env);
      }()) {
    choose_port_ = port == 0;
}

void ServerProcess::launch() {
    pid_ = start_server_program(working_dir_, env_, stderr_path_, stdout_path_, max_open_files_);
    exited_ = false;
    status_ = 0;
}

bool ServerProcess::start_again_on_another_port() {
    if (!choose_port_ || restarts_ >= 5) return false;
    ++restarts_;
    if (!has_exited()) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        exited_ = true;
    }
    port_ = free_loopback_port();
    const std::string bind = "QORVA_BIND=127.0.0.1:" + std::to_string(port_);
    for (auto& text : env_) {
        if (text.rfind("QORVA_BIND=", 0) == 0) text = bind;
    }
    launch();
    return true;
}

// A clean stop first, so the server's own shut-down ends its children. The
// server gives open connections 10 s to finish before it cuts them and then
// stops its children: the limit here must leave room for all of that.
ServerProcess::~ServerProcess() {
    if (pid_ <= 0 || has_exited()) return;
    ::kill(pid_, SIGTERM);
    if (wait_exit(std::chrono::seconds(40)) < 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string ServerProcess::base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/v1"; }

// Only a listening socket of this very process counts: a port chosen free a
// moment before may have been taken since (by a server of a test running
// alongside, or by any program's outgoing connection), and a connection
// to it would then talk to somebody else.
bool ServerProcess::wait_until_serving(unsigned short port) {
    // Generous: start-up runs the migrations, which takes a while on a loaded machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        // The kernel's table is read before the process's files, so a socket
        // it opens in between is already among its files when they are read.
        const auto listeners = platform::tcp_listeners();
        for (const auto& listener : own_listeners(pid_, listeners)) {
            if (port != 0 && listener.port != port) continue;
            port_ = listener.port;
            forget_interface_proof(port_);  // a server before this one on the port had its own
            return true;
        }
        // A listener on the port that is not this process's own: the server
        // cannot bind it, and whatever answers there is not this server.
        bool taken = false;
        for (const auto& listener : listeners) taken = taken || (port != 0 && listener.port == port);
        // The other program may also have let the port go again by now.
        taken = taken || (has_exited() && stderr_text().find("code=server.bindFailed") != std::string::npos);
        if (taken) {
            // A port chosen here is chosen again; one the test gave is its own problem.
            if (start_again_on_another_port()) {
                port = port_;
                continue;
            }
            ADD_FAILURE() << "port " << port << " is held by another program, not by the server started here (pid "
                          << pid_ << ")";
            return false;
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

long process_status_kib(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const std::string prefix = field + ":";
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
    }
    return -1;
}

}  // namespace qorva::testing
