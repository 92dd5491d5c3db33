/*
 * Starts a server program as a child process, talks HTTP to it on the loopback address and reads
 * its memory and processor time from /proc, for the benchmarks. A run makes a temporary folder,
 * takes a free port, fills a database there, spawns the server with an environment built for that
 * folder and port, and waits until the port accepts connections before it opens clients. The child
 * and the folder clean up in their destructors, so the folder has to outlive the child that works
 * in it.
 */
#include "bench/bench_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "core/json.hpp"
#include "db/pool.hpp"
#include "db/product.hpp"
#include "db/row.hpp"

namespace qorva::bench {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

// The pointer arrays borrow the strings of argv and env, which only need to live until posix_spawn
// returns. argv must not be empty, and its first entry is used as a path, without a search through
// PATH. The child gets exactly env and inherits no variable of the benchmark. A failed spawn
// leaves pid_ at -1.
Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

// The source is left at -1, so only one object ever signals and reaps the process.
Child::Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

Child::~Child() {
    // kill() with 0 or -1 would signal a whole group of processes instead of one child. For a real
    // child, the destructor blocks until the process has exited.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGINT);
    ::waitpid(pid_, nullptr, 0);
}

TempFolder::TempFolder(std::string_view prefix) {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp writes the chosen name over the six X in place, hence the mutable string. It creates
    // the folder for its owner only; the mode set next lets other users read and enter it.
    path = ::mkdtemp(pattern.data());
    ::chmod(path.c_str(), 0755);
}

TempFolder::~TempFolder() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

unsigned short free_port() {
    asio::io_context io;
    // Port 0 lets the kernel choose. The acceptor closes on return, so the number is unbound again
    // when the server comes to bind it.
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

bool wait_for_port(unsigned short port) {
    // 250 tries with 20 ms between them give the server about five seconds. Each try uses a new
    // socket.
    for (int i = 0; i < 250; ++i) {
        asio::io_context io;
        tcp::socket socket(io);
        boost::system::error_code ec;
        socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
        if (!ec) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string server_program() {
    const char* other = std::getenv("QORVA_BENCH_SERVER");
    return other && *other ? other : QORVA_SERVER_PROGRAM;
}

std::vector<std::string> server_env(const fs::path& folder, unsigned short port) {
    return {"QORVA_BIND=127.0.0.1:" + std::to_string(port), "QORVA_WORKDIR=" + folder.string(),
            "QORVA_DATA_ROOT=" + (folder / "data").string(), "HOME=" + folder.string(), "QORVA_LOG_LEVEL=warn",
            "PATH=/usr/bin:/bin"};
}

double resident_mib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The number follows the six characters of "VmRSS:" and is in KiB; strtod skips the blanks
        // and stops at the unit. 51200 kB gives 50 MiB. Without such a line the result is 0.
        if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
    return 0;
}

namespace {

// Parent, user and system ticks of a process, from /proc/<pid>/stat.
bool process_times(const std::filesystem::path& stat_file, pid_t& parent, double& user, double& system) {
    std::ifstream in(stat_file);
    std::string text;
    if (!std::getline(in, text)) return false;
    // The name (field 2) is in parentheses and may hold spaces: fields count from its end.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(text.substr(close + 2));
    std::string value;
    std::vector<std::string> rest;
    while (fields >> value) rest.push_back(value);
    // rest[0] is field 3 (state): the parent is field 4, utime and stime 14 and 15.
    if (rest.size() < 13) return false;
    parent = static_cast<pid_t>(std::stol(rest[1]));
    user = std::stod(rest[11]);
    system = std::stod(rest[12]);
    return true;
}

}  // namespace

CpuTimes cpu_times(pid_t pid) {
    struct Times {
        pid_t parent = 0;
        double user = 0;
        double system = 0;
    };
    std::map<pid_t, Times> processes;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        Times times;
        // A process that ends during the scan has no readable stat file and is left out.
        if (process_times(entry.path() / "stat", times.parent, times.user, times.system)) {
            processes[std::stoi(name)] = times;
        }
    }
    CpuTimes total;
    for (const auto& [id, info] : processes) {
        // Climbs from each process to its ancestors and counts it when pid is among them or is the
        // process itself. For pid 100, a process 120 with parent 110, whose parent is 100, is
        // counted once.
        for (pid_t at = id; at > 1;) {
            if (at == pid) {
                total.user += info.user;
                total.system += info.system;
                break;
            }
            const auto up = processes.find(at);
            if (up == processes.end()) break;
            at = up->second.parent;
        }
    }
    // The kernel counts in clock ticks: at 100 per second, 250 ticks become 2.5 seconds.
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    total.user /= tick;
    total.system /= tick;
    return total;
}

struct Client::Connection {
    asio::io_context io;
    // Built from io, so it must stay declared after it and is destroyed before it.
    tcp::socket socket{io};
    boost::beast::flat_buffer buffer;
    std::string host;
    std::string proof;
};

Client::Client(unsigned short port) : connection_(std::make_unique<Connection>()) {
    connection_->socket.connect({asio::ip::make_address("127.0.0.1"), port});
    connection_->socket.set_option(tcp::no_delay(true));
    connection_->host = "127.0.0.1:" + std::to_string(port);
    // This first call goes out without the proof header, since the proof is still empty; later
    // calls carry what it returned.
    const auto [status, body] = call("GET", "/api/v1/interface-proof");
    if (status == 200) {
        try {
            const Json answer = parse_json_strict(body);
            if (answer.is_object() && answer.contains("proof") && answer["proof"].is_string()) {
                connection_->proof = answer["proof"].get<std::string>();
            }
        } catch (const std::exception&) {
            // No proof: the calls that need one are refused, and say so.
        }
    }
}

// Defaulted here, where Connection is a complete type that unique_ptr can delete.
Client::~Client() = default;

const std::string& Client::proof() const { return connection_->proof; }

// The string is copied into the result before the temporary client is destroyed.
std::string interface_proof(unsigned short port) { return Client(port).proof(); }

std::pair<unsigned, std::string> Client::call(std::string_view method, const std::string& target,
                                              const std::string& body) {
    http::request<http::string_body> request(http::string_to_verb(method), target, 11);
    request.set(http::field::host, connection_->host);
    if (!connection_->proof.empty()) request.set("X-Qorva-Proof", connection_->proof);
    if (!body.empty()) {
        request.set(http::field::content_type, "application/json");
        request.body() = body;
    }
    request.prepare_payload();
    http::write(connection_->socket, request);
    http::response_parser<http::string_body> parser;
    // Downloaded archives can exceed the parser's default body limit.
    parser.body_limit(boost::none);
    // The buffer belongs to the connection because a read may take in bytes past the end of this
    // response, which the next call needs. Calls on one client must therefore not overlap.
    http::read(connection_->socket, connection_->buffer, parser);
    auto response = parser.release();
    return {response.result_int(), std::move(response.body())};
}

std::int64_t insert_docs_product(db::Pool& pool, const std::string& name, const fs::path& docs) {
    db::ProductRow row;
    row.name = row.title = name;
    row.access_url = "https://bench.test";
    row.environment = "production";
    row.document_language = "en";
    row.project_type = "web";
    row.docs_path = docs.string();
    row.created_at = row.updated_at = "2026-01-01T00:00:00.000Z";
    auto change = db::RowChange<db::ProductRow>::all_set(row);
    // The row's key was never filled in, so it is taken out of the change; the product's number
    // comes from the insert.
    change.take(db::ProductRow::table().key().name);
    return std::get<std::int64_t>(db::insert_row(*pool.acquire(), change));
}

}  // namespace qorva::bench
