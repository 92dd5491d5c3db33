#include "support/server_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>

#include "support/test_support.hpp"

namespace qorva::testing {
namespace {

bool port_answers(unsigned short port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

}  // namespace

ServerProcess::ServerProcess(const std::filesystem::path& workdir, unsigned short port,
                             std::map<std::string, std::string> env)
    : stderr_path_(workdir / "stderr.txt"), port_(port) {
    const auto program = built_program("server/qorva");
    env.emplace("HOME", (workdir / "home").string());
    env.emplace("PATH", "/usr/bin:/bin");
    env.emplace("QORVA_WORKDIR", workdir.string());
    env.emplace("QORVA_DATA_ROOT", (workdir / "data").string());
    env.emplace("QORVA_BIND", "127.0.0.1:" + std::to_string(port));
    std::filesystem::create_directories(workdir / "home");
    std::vector<std::string> texts;
    for (const auto& [name, value] : env) texts.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& text : texts) envp.push_back(text.data());
    envp.push_back(nullptr);
    const std::string program_text = program.string();
    const std::string workdir_text = workdir.string();
    const std::string stderr_text = stderr_path_.string();
    pid_ = ::fork();
    if (pid_ == 0) {
        if (::chdir(workdir_text.c_str()) != 0) ::_exit(120);
        const int err = ::open(stderr_text.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int out = ::open("/dev/null", O_WRONLY);
        ::dup2(err, 2);
        ::dup2(out, 1);
        char* argv[] = {const_cast<char*>(program_text.c_str()), nullptr};
        ::execve(program_text.c_str(), argv, envp.data());
        ::_exit(121);
    }
}

ServerProcess::~ServerProcess() {
    if (pid_ <= 0 || has_exited()) return;
    ::kill(pid_, SIGTERM);
    if (wait_exit() < 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool ServerProcess::wait_until_serving() {
    for (int i = 0; i < 1500; ++i) {
        if (port_answers(port_)) return true;
        if (has_exited()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool ServerProcess::has_exited() {
    if (exited_) return true;
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
    return exited_;
}

int ServerProcess::wait_exit() {
    for (int i = 0; i < 1500 && !has_exited(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!exited_) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

std::string ServerProcess::stderr_text() const { return read_text_file(stderr_path_); }

std::string ServerProcess::base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/v1"; }

}  // namespace qorva::testing
