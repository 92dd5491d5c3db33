// GET /api/v1/health on loopback: requests per second and latency of the
// real server program next to nginx serving the same body from a static
// file, 64 keep-alive connections each, then the ratio of the two rates.
// nginx comes from scripts/install-bench-deps.sh; without it only the
// server is measured. Then 32 connections creating models at once for 20 s:
// the answers other than 2xx (target 0) and the p99 latency of the writes.
// Then 100 clients that never read a 9.6 MB answer: the server's resident
// memory while they wait and once they have gone, and how many of them the
// server cut. Targets: at most 512 MiB above its idle size while they wait
// (the 256 MiB limit of waiting answers, plus the answers the handlers are
// still building; a server without the limit reached 1.7 GB), and within
// 64 MiB of its idle size once they have gone.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int kConnections = 64;
constexpr auto kDuration = std::chrono::seconds(5);
constexpr auto kWarmUp = std::chrono::seconds(1);
constexpr auto kWriterDuration = std::chrono::seconds(20);
constexpr const char* kHealthBody = R"({"service":"qorva","status":"ok"})";

struct LoadResult {
    double requests_per_second = 0;
    double p50_us = 0;
    double p99_us = 0;
    std::uint64_t errors = 0;
    std::uint64_t non_2xx = 0;  // answered, but not with 2xx (when those are counted, not fatal)
};

struct LoadSpec {
    std::string path;
    int connections = kConnections;
    // A POST with this JSON body per connection index; empty: GET.
    std::function<std::string(int)> json_body;
};

std::string request_text(unsigned short port, const LoadSpec& spec, int connection) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    if (!spec.json_body) return "GET " + spec.path + " HTTP/1.1\r\n" + host + "\r\n";
    const std::string body = spec.json_body(connection);
    return "POST " + spec.path + " HTTP/1.1\r\n" + host + "Content-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Keep-alive connections, one request at a time each, like wrk. A GET load
// stops a connection at the first answer other than 200; a POST load counts
// the answers other than 2xx and goes on.
LoadResult run_load(unsigned short port, const LoadSpec& spec, Clock::duration duration) {
    asio::io_context io;
    std::mutex mutex;
    std::vector<double> latencies;
    std::uint64_t completed = 0;
    std::atomic<std::uint64_t> errors{0};
    std::atomic<std::uint64_t> non_2xx{0};
    const auto start = Clock::now();
    const auto deadline = start + duration;
    for (int i = 0; i < spec.connections; ++i) {
        asio::co_spawn(io, [&, request = request_text(port, spec, i)]() -> asio::awaitable<void> {
            constexpr auto token = asio::as_tuple(asio::use_awaitable);
            tcp::socket socket(co_await asio::this_coro::executor);
            boost::beast::flat_buffer buffer;
            std::vector<double> own;
            own.reserve(1 << 16);
            bool connected = false;
            while (Clock::now() < deadline) {
                if (!connected) {
                    // Servers close keep-alive connections after some requests; open a new one.
                    boost::system::error_code ignored;
                    socket.close(ignored);
                    buffer.clear();
                    auto [connect_error] =
                        co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), port}, token);
                    if (connect_error) {
                        ++errors;
                        break;
                    }
                    socket.set_option(tcp::no_delay(true));
                    connected = true;
                }
                const auto sent_at = Clock::now();
                auto [write_error, written] = co_await asio::async_write(socket, asio::buffer(request), token);
                http::response<http::string_body> response;
                auto [read_error, read] = co_await http::async_read(socket, buffer, response, token);
                if (write_error || read_error) {
                    connected = false;
                    continue;
                }
                if (spec.json_body && response.result_int() / 100 != 2) {
                    ++non_2xx;
                } else if (!spec.json_body && response.result_int() != 200) {
                    ++errors;
                    break;
                }
                own.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent_at).count());
                if (!response.keep_alive()) connected = false;
            }
            std::lock_guard lock(mutex);
            completed += own.size();
            latencies.insert(latencies.end(), own.begin(), own.end());
        }, asio::detached);
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back([&io] { io.run(); });
    for (auto& thread : threads) thread.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    LoadResult result;
    result.requests_per_second = static_cast<double>(completed) / seconds;
    result.errors = errors;
    result.non_2xx = non_2xx;
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        result.p50_us = latencies[latencies.size() / 2];
        result.p99_us = latencies[latencies.size() * 99 / 100];
    }
    return result;
}

unsigned short free_port() {
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

bool wait_for_port(unsigned short port) {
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

// A child program that is interrupted and reaped on destruction.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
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
    ~Child() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGINT);
        ::waitpid(pid_, nullptr, 0);
    }
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

struct TempFolder {
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "qorva-http-bench-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
        // nginx workers drop root; they must be able to read the static file.
        ::chmod(path.c_str(), 0755);
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

std::optional<LoadResult> qorva_result;
std::optional<LoadResult> nginx_result;

void report(benchmark::State& state, const LoadResult& result) {
    state.counters["req_per_s"] = result.requests_per_second;
    state.counters["p50_us"] = result.p50_us;
    state.counters["p99_us"] = result.p99_us;
    state.counters["errors"] = static_cast<double>(result.errors);
}

// Warms up, then measures the started program on `port` once.
void measure(benchmark::State& state, const Child& program, unsigned short port, std::optional<LoadResult>& result) {
    if (!program.started() || !wait_for_port(port)) {
        state.SkipWithError("the program did not start");
        return;
    }
    const LoadSpec health{"/api/v1/health"};
    run_load(port, health, kWarmUp);
    for (auto _ : state) result = run_load(port, health, kDuration);
    report(state, *result);
}

void BM_QorvaHealth(benchmark::State& state) {
    TempFolder folder;
    const auto port = free_port();
    const std::string bind = "QORVA_BIND=127.0.0.1:" + std::to_string(port);
    Child server({QORVA_SERVER_PROGRAM},
                 {bind, "QORVA_WORKDIR=" + folder.path.string(), "QORVA_DATA_ROOT=" + (folder.path / "data").string(),
                  "HOME=" + folder.path.string(), "QORVA_LOG_LEVEL=warn", "PATH=/usr/bin:/bin"});
    measure(state, server, port, qorva_result);
}

// Target: non_2xx 0. Every fourth connection makes its model the default,
// which also rewrites the other defaults in the same transaction.
void BM_QorvaConcurrentWriters(benchmark::State& state) {
    TempFolder folder;
    const auto port = free_port();
    const std::string bind = "QORVA_BIND=127.0.0.1:" + std::to_string(port);
    Child server({QORVA_SERVER_PROGRAM},
                 {bind, "QORVA_WORKDIR=" + folder.path.string(), "QORVA_DATA_ROOT=" + (folder.path / "data").string(),
                  "HOME=" + folder.path.string(), "QORVA_LOG_LEVEL=warn", "PATH=/usr/bin:/bin"});
    if (!server.started() || !wait_for_port(port)) {
        state.SkipWithError("the program did not start");
        return;
    }
    LoadSpec writers{"/api/v1/models", 32, [](int connection) {
                         return R"({"name":"bench-)" + std::to_string(connection) +
                                R"(","provider":"openai","model":"gpt-bench","modelType":"multimodal",)"
                                R"("useMultimodal":false,"disabled":false,"isDefault":)" +
                                (connection % 4 == 0 ? "true" : "false") + "}";
                     }};
    LoadResult result;
    for (auto _ : state) result = run_load(port, writers, kWriterDuration);
    report(state, result);
    state.counters["non_2xx"] = static_cast<double>(result.non_2xx);
    state.SetLabel(result.non_2xx == 0 && result.errors == 0 ? "target met (0 non-2xx)" : "below target (non-2xx answers)");
}

void BM_NginxStaticHealth(benchmark::State& state) {
    const fs::path nginx = "/usr/sbin/nginx";
    if (!fs::exists(nginx)) {
        state.SkipWithError("nginx not installed (scripts/install-bench-deps.sh)");
        return;
    }
    TempFolder folder;
    const auto port = free_port();
    fs::create_directories(folder.path / "www/api/v1");
    std::ofstream(folder.path / "www/api/v1/health") << kHealthBody;
    const auto p = folder.path.string();
    std::ofstream(folder.path / "nginx.conf")
        << "daemon off;\nworker_processes auto;\npid " << p << "/nginx.pid;\nerror_log " << p << "/error.log;\n"
        << "events { worker_connections 4096; }\n"
        << "http {\n  access_log " << p << "/access.log;\n"
        << "  client_body_temp_path " << p << "/body; proxy_temp_path " << p << "/proxy;\n"
        << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << p << "/www;\n"
        << "    location = /api/v1/health { default_type application/json; }\n  }\n}\n";
    Child server({nginx.string(), "-p", p, "-e", p + "/error.log", "-c", p + "/nginx.conf"}, {"PATH=/usr/bin:/bin"});
    measure(state, server, port, nginx_result);
}

// Target: at least 0.8.
void BM_QorvaToNginxRatio(benchmark::State& state) {
    for (auto _ : state) {
    }
    if (!qorva_result || !nginx_result || nginx_result->requests_per_second <= 0) {
        state.SkipWithError("both measurements are needed");
        return;
    }
    const double ratio = qorva_result->requests_per_second / nginx_result->requests_per_second;
    state.counters["rate_ratio"] = ratio;
    state.SetLabel(ratio >= 0.8 ? "target met (>= 0.8)" : "below target (< 0.8)");
}

// Resident memory of a process in MiB, from /proc; 0 when unreadable.
double resident_mib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
    return 0;
}

void BM_QorvaClientsThatNeverRead(benchmark::State& state) {
    constexpr int kClients = 100;
    constexpr std::size_t kAnswerBytes = 9'600'000;
    TempFolder folder;
    fs::create_directories(folder.path / "ui");
    std::ofstream(folder.path / "ui/big.bin", std::ios::binary) << std::string(kAnswerBytes, 'x');
    const auto port = free_port();
    const std::string bind = "QORVA_BIND=127.0.0.1:" + std::to_string(port);
    Child server({QORVA_SERVER_PROGRAM},
                 {bind, "QORVA_WORKDIR=" + folder.path.string(), "QORVA_DATA_ROOT=" + (folder.path / "data").string(),
                  "HOME=" + folder.path.string(), "QORVA_LOG_LEVEL=warn", "QORVA_UI_ROOT=" + (folder.path / "ui").string(),
                  "PATH=/usr/bin:/bin"});
    if (!server.started() || !wait_for_port(port)) {
        state.SkipWithError("the program did not start");
        return;
    }
    const double idle = resident_mib(server.pid());
    double peak = idle;
    double after = idle;
    int cut = 0;
    for (auto _ : state) {
        asio::io_context io;
        std::vector<tcp::socket> clients;
        const std::string request = "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        for (int i = 0; i < kClients; ++i) {
            tcp::socket socket(io);
            socket.open(tcp::v4());
            socket.set_option(asio::socket_base::receive_buffer_size(4096));
            socket.connect({asio::ip::make_address("127.0.0.1"), port});
            asio::write(socket, asio::buffer(request));
            clients.push_back(std::move(socket));
        }
        // Well within the 30 s write time-out: only the limit can free memory here.
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < until) {
            peak = std::max(peak, resident_mib(server.pid()));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        for (auto& socket : clients) {
            // A cut client finds the end of its stream after what the kernel kept.
            socket.non_blocking(true);
            std::vector<char> scratch(1 << 20);
            boost::system::error_code ec;
            while (!ec) socket.read_some(asio::buffer(scratch), ec);
            if (ec != asio::error::would_block && ec != asio::error::try_again) ++cut;
            socket.close();
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
        after = resident_mib(server.pid());
    }
    state.counters["idle_rss_mib"] = idle;
    state.counters["peak_rss_mib"] = peak;
    state.counters["after_rss_mib"] = after;
    state.counters["clients_cut"] = cut;
    const bool met = peak - idle <= 512 && after - idle <= 64;
    state.SetLabel(met ? "target met" : "below target");
}

}  // namespace

BENCHMARK(BM_QorvaHealth)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NginxStaticHealth)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QorvaToNginxRatio)->Iterations(1);
BENCHMARK(BM_QorvaConcurrentWriters)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QorvaClientsThatNeverRead)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
