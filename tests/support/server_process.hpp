// The server program as a child process on a loopback port, and plain
// one-request HTTP exchanges with it, for the tests that need the real thing.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string_view>
#include <string>
#include <vector>

namespace qorva::testing {

struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
    std::string raw;

    std::string header(const std::string& name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

HttpReply parse_http_reply(const std::string& raw);

// The "code" of an error body, empty when the body is no JSON object or has none.
std::string reply_code(const HttpReply& reply);

// A size line of a process's /proc status ("VmHWM", "VmRSS"), in KiB; -1
// when the process is gone or the line is not there.
long process_status_kib(pid_t pid, const std::string& field);

// Sends `request` exactly as given on its own connection and reads the answer
// until the server closes it, waiting at most `receive_timeout` for each read.
// A server that answers and closes before the whole request is in cuts the
// sending short; what it answered is still read. Status 0 when nothing
// listens on the port.
HttpReply exchange_raw(unsigned short port, const std::string& request,
                       std::chrono::seconds receive_timeout = std::chrono::seconds(10));

// Given among `extra_headers`, the request goes without the interface's
// proof, as a page's picture or link would.
inline const std::string kWithoutProof = "X-Qorva-Proof:";

// The proof the server on `port` gives its interface (asked again when
// `fresh`); empty when it gives none.
std::string interface_proof(unsigned short port, bool fresh = false);
// Drops what interface_proof keeps for `port` (a new server listens there).
void forget_interface_proof(unsigned short port);
// "X-Qorva-Proof: <proof>\r\n", for a request written by hand.
inline std::string proof_header_line(unsigned short port) {
    return "X-Qorva-Proof: " + interface_proof(port) + "\r\n";
}

// One request on its own connection ("Connection: close"), read to the end.
// A Host header for the port is added unless `extra_headers` holds one, and
// the interface's proof unless they hold a proof header or kWithoutProof.
HttpReply http_exchange(unsigned short port, const std::string& method, const std::string& target,
                        const std::string& body = {}, const std::vector<std::string>& extra_headers = {},
                        std::chrono::seconds receive_timeout = std::chrono::seconds(10));

// The built server program, started in `workdir` with QORVA_WORKDIR and
// QORVA_DATA_ROOT pointing there, TMPDIR at the test's own (or at
// `workdir`/tmp without one) plus `env`; standard error goes to
// "stderr.txt" there. Killed on destruction unless it has ended.
// A start the way a user starts the server: in `working_dir`, with exactly
// `env` ("NAME=value") as its environment and no arguments; its standard
// output and standard error (what the terminal shows) both go to `output`.
struct UserLaunch {
    std::filesystem::path working_dir;
    std::vector<std::string> env;
    std::filesystem::path output;
    unsigned short port = 0;
};

class ServerProcess {
public:
    explicit ServerProcess(const UserLaunch& launch);
    // `max_open_files`, when not 0, is the program's limit of open files.
    ServerProcess(const std::filesystem::path& workdir, std::map<std::string, std::string> env,
                  unsigned max_open_files = 0);
    // The same, bound to 127.0.0.1:`port` through QORVA_BIND. With port 0 a
    // free port is chosen, and chosen again (the server started again) when
    // another program takes it first; `port()` answers it once serving.
    ServerProcess(const std::filesystem::path& workdir, unsigned short port,
                  std::map<std::string, std::string> env = {});
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Polls until this process itself listens on `port` (0: on any port,
    // which then becomes `port()`). False when the process has ended, or at
    // once, with the test failed, when another program holds a port the test
    // gave: this server cannot bind it, and a connection would reach the other.
    bool wait_until_serving(unsigned short port);
    // For a server started with a port, or with QORVA_BIND in its environment.
    bool wait_until_serving() { return wait_until_serving(port_); }
    // The port it was started on, or the one found by `wait_until_serving`.
    unsigned short port() const { return port_; }
    // "http://127.0.0.1:<port>/api/v1".
    std::string base_url() const;
    bool has_exited();
    // Exit status, waiting at most `limit`; -1 when still running.
    int wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(30));
    void signal(int number);
    std::string stderr_text() const;
    pid_t pid() const { return pid_; }
    // The proof this run gives its interface, asked once (X-Qorva-Proof on
    // every request that starts work).
    const std::string& interface_proof() const;

private:
    void launch();
    bool start_again_on_another_port();

    std::filesystem::path stderr_path_;
    unsigned short port_ = 0;
    std::filesystem::path working_dir_;
    std::filesystem::path stdout_path_;
    std::vector<std::string> env_;
    unsigned max_open_files_ = 0;
    bool choose_port_ = false;
    int restarts_ = 0;
    pid_t pid_ = -1;
    mutable std::string proof_;
    mutable pid_t proof_pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
};

// QORVA_BIND for 127.0.0.1:port.
std::map<std::string, std::string> bind_env(unsigned short port);

// TCP ports on which process `pid` itself holds a listening socket.
std::vector<unsigned short> own_listening_ports(pid_t pid);

}  // namespace qorva::testing
