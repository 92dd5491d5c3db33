// The real server program as a child process with its own environment, its
// working folder and data root in a test's temporary folder.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>

namespace qorva::testing {

class ServerProcess {
public:
    // Starts build/server/qorva on 127.0.0.1:`port` with `env` added to a
    // minimal environment (HOME, PATH, QORVA_WORKDIR, QORVA_DATA_ROOT, QORVA_BIND).
    ServerProcess(const std::filesystem::path& workdir, unsigned short port, std::map<std::string, std::string> env = {});
    ~ServerProcess();  // SIGTERM, then SIGKILL after ten seconds
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Polls until the port answers (true) or the process has ended (false).
    bool wait_until_serving();
    // Exit status, waiting at most thirty seconds; -1 when still running.
    int wait_exit();
    std::string stderr_text() const;
    std::string base_url() const;
    int pid() const { return static_cast<int>(pid_); }

private:
    bool has_exited();

    std::filesystem::path stderr_path_;
    unsigned short port_;
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
};

}  // namespace qorva::testing
