// What the benchmarks that drive the real server program share: starting
// it (or nginx) as a child, a free loopback port, a temporary folder, the
// server's environment, its resident memory, a plain HTTP client and a
// product row in a database made ready for the server.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qorva::db {
class Pool;
}

namespace qorva::bench {

// A child program that is interrupted and reaped on destruction; its output
// goes nowhere.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env);
    ~Child();
    Child(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// "<temporary folder>/<prefix>XXXXXX", readable by all (nginx workers drop
// root and must read what they serve), removed with everything in it.
struct TempFolder {
    explicit TempFolder(std::string_view prefix = "qorva-bench-");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::filesystem::path path;
};

unsigned short free_port();
// True once something accepts connections on the loopback port (5 s at most).
bool wait_for_port(unsigned short port);

// The server program measured: QORVA_BENCH_SERVER, or the one of this build.
std::string server_program();
// Its environment: bound to the port, working and data folders below `folder`.
std::vector<std::string> server_env(const std::filesystem::path& folder, unsigned short port);

// Resident memory of a process in MiB, from /proc; 0 when unreadable.
double resident_mib(pid_t pid);

// The processor time (user and system, in seconds) a process and its living
// descendants have used so far, from /proc: nginx's workers are children of
// the process started.
struct CpuTimes {
    double user = 0;
    double system = 0;
};
CpuTimes cpu_times(pid_t pid);

// The interface's proof of the server on `port`, asked as any tool asks
// it (GET /api/v1/interface-proof), for the header X-Qorva-Proof that every
// change and every GET that starts work must carry; empty when the server
// gave none.
std::string interface_proof(unsigned short port);

// One keep-alive connection for plain request-and-answer calls; a body is
// sent as JSON. Every call carries the server's interface proof, asked once
// when the connection is made.
class Client {
public:
    explicit Client(unsigned short port);
    ~Client();
    std::pair<unsigned, std::string> call(std::string_view method, const std::string& target,
                                          const std::string& body = {});
    const std::string& proof() const;

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

// Inserts a live product whose docs root is `docs` (language "en") and
// returns its id.
std::int64_t insert_docs_product(db::Pool& pool, const std::string& name, const std::filesystem::path& docs);

}  // namespace qorva::bench
