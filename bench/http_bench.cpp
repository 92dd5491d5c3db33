// The real server program on loopback beside nginx, driven by wrk: GET
// /api/v1/health (nginx answers the same body from a static file), on
// kept-alive connections and with one request per connection, and the docs
// preview of an 80 KB screenshot and a chapter's Markdown (nginx serves the
// same two files at the same addresses), and the screenshot with one
// request per connection, each at 1, 64 and 256 connections. Each figure is measured in pairs, a run of ours and a run of
// nginx's one after the other (which goes first alternates), and pooled:
// the medians of each side, and the lowest and highest ratio of one pair,
// which show how noisy the machine was. The table gives the rate, the user
// and system time per request of the program measured (with its threads,
// or nginx's workers) over the requests wrk counted, and the ratios: ours
// over nginx's by rate, nginx's time per request over ours (above 1: ours
// uses less). Target: every ratio at least 0.8. On a machine shared with
// other work the rate favours a program with more threads; the time per
// request does not. The server (or nginx) runs on the cores
// QORVA_BENCH_SERVER_CORES names (a taskset list; default "0-1") and wrk on
// QORVA_BENCH_LOAD_CORES (default "2-5"), so the load generator never
// competes with what it measures; QORVA_BENCH_SERVER names another server
// program to measure (an older build, for a before-and-after figure);
// QORVA_BENCH_PAIRS (at least 3) and QORVA_BENCH_SECONDS set the pairs per
// figure and the length of a run. wrk and nginx come from
// scripts/install-bench-deps.sh; without them these figures are skipped.
// Then 32
// connections creating models at once for 20 s: the answers other than 2xx
// (target 0) and the p99 latency of the writes.
// Then chapter saves from 16 and 64 writers with 20 and 200 mounts beside
// an earlier build, and the start with 1,000 products beside an empty
// data folder (see each below).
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
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <optional>
#include <span>
#include <sstream>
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

#include "core/log.hpp"
#include "db/migration/migration.hpp"
#include "db/pool.hpp"
#include "db/product.hpp"
#include "db/row.hpp"
#include "services/docs_store/outline.hpp"
#include "bench/bench_server.hpp"

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using qorva::bench::Child;
using qorva::bench::Client;
using qorva::bench::cpu_times;
using qorva::bench::free_port;
using qorva::bench::resident_mib;
using qorva::bench::server_env;
using qorva::bench::server_program;
using qorva::bench::wait_for_port;

// A folder of one measurement, which nginx can read.
struct TempFolder : qorva::bench::TempFolder {
    TempFolder() : qorva::bench::TempFolder("qorva-http-bench-") {}
};

constexpr int kConnections = 64;
constexpr auto kWriterDuration = std::chrono::seconds(20);
constexpr const char* kHealthBody = R"({"service":"qorva","status":"ok"})";

struct LoadResult {
    double requests_per_second = 0;
    double cpu_us_per_request = 0;  // of the program measured, user + system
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

// A change carries the interface's proof, as every tool's must.
std::string request_text(unsigned short port, const LoadSpec& spec, int connection, const std::string& proof) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    if (!spec.json_body) return "GET " + spec.path + " HTTP/1.1\r\n" + host + "\r\n";
    const std::string body = spec.json_body(connection);
    return "POST " + spec.path + " HTTP/1.1\r\n" + host + "X-Qorva-Proof: " + proof +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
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
    const std::string proof = spec.json_body ? qorva::bench::interface_proof(port) : std::string();
    const auto start = Clock::now();
    const auto deadline = start + duration;
    for (int i = 0; i < spec.connections; ++i) {
        asio::co_spawn(io, [&, request = request_text(port, spec, i, proof)]() -> asio::awaitable<void> {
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

void report(benchmark::State& state, const LoadResult& result) {
    state.counters["req_per_s"] = result.requests_per_second;
    state.counters["p50_us"] = result.p50_us;
    state.counters["p99_us"] = result.p99_us;
    state.counters["errors"] = static_cast<double>(result.errors);
}

// Cores for the program measured and for wrk: the first two and the next
// four of the machine (fewer on a small one), unless the environment names
// others.
std::string cores_from(const char* variable, std::string fallback) {
    const char* chosen = std::getenv(variable);
    return chosen && *chosen ? std::string(chosen) : fallback;
}
std::string measured_cores() {
    return cores_from("QORVA_BENCH_SERVER_CORES", std::thread::hardware_concurrency() >= 4 ? "0-1" : "0");
}
std::string load_cores() {
    const unsigned cores = std::thread::hardware_concurrency();
    std::string fallback = "0-" + std::to_string(cores ? cores - 1 : 0);
    if (cores >= 6) fallback = "2-5";
    else if (cores >= 4) fallback = "2-" + std::to_string(cores - 1);
    return cores_from("QORVA_BENCH_LOAD_CORES", fallback);
}
// How many cores a taskset list ("0-1", "2,4-5") names.
int core_count(const std::string& list) {
    int count = 0;
    std::istringstream parts(list);
    std::string part;
    while (std::getline(parts, part, ',')) {
        const auto dash = part.find('-');
        if (dash == std::string::npos) {
            ++count;
        } else {
            count += std::stoi(part.substr(dash + 1)) - std::stoi(part.substr(0, dash)) + 1;
        }
    }
    return std::max(count, 1);
}

std::vector<std::string> pinned(const std::string& cores, std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"/usr/bin/taskset", "-c", cores});
    return argv;
}

// Runs a program to its end and returns what it printed.
std::string output_of(const std::vector<std::string>& argv) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while (spawned == 0 && (n = ::read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    if (spawned == 0) ::waitpid(pid, nullptr, 0);
    return text;
}

// wrk's latency figure ("2.50ms", "812.00us", "1.02s") in microseconds.
double wrk_microseconds(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    const std::string unit(end);
    if (unit.rfind("us", 0) == 0) return value;
    if (unit.rfind("ms", 0) == 0) return value * 1e3;
    if (unit.rfind("s", 0) == 0) return value * 1e6;
    return value;
}

// One wrk run against the program `measured` (its process) on `port`;
// `fresh`: every request on a new connection (wrk reconnects after each
// answer to "Connection: close").
std::optional<LoadResult> run_wrk(pid_t measured, unsigned short port, const std::string& path, int connections,
                                  std::chrono::seconds duration, bool fresh, qorva::bench::CpuTimes& used) {
    const fs::path wrk = "/usr/bin/wrk";
    if (!fs::exists(wrk)) return std::nullopt;
    const int threads = std::min(connections, 4);
    const auto before = cpu_times(measured);
    std::vector<std::string> argv = {wrk.string(), "--latency", "-t", std::to_string(threads), "-c",
                                     std::to_string(connections), "-d", std::to_string(duration.count()) + "s"};
    if (fresh) argv.insert(argv.end(), {"-H", "Connection: close"});
    argv.push_back("http://127.0.0.1:" + std::to_string(port) + path);
    const auto text = output_of(pinned(load_cores(), argv));
    const auto after = cpu_times(measured);
    used = {after.user - before.user, after.system - before.system};
    LoadResult result;
    double requests = 0;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first == "Requests/sec:") words >> result.requests_per_second;
        // "  123456 requests in 5.00s, 12.34MB read"
        if (!first.empty() && first.find_first_not_of("0123456789") == std::string::npos) {
            std::string second;
            if (words >> second && second == "requests") requests = std::strtod(first.c_str(), nullptr);
        }
        if (first == "50%") {
            std::string value;
            words >> value;
            result.p50_us = wrk_microseconds(value);
        }
        if (first == "99%") {
            std::string value;
            words >> value;
            result.p99_us = wrk_microseconds(value);
        }
        if (first == "Non-2xx") {
            std::string rest;
            std::getline(words, rest);
            result.errors += std::strtoull(rest.substr(rest.find(':') + 1).c_str(), nullptr, 10);
        }
        if (first == "Socket") result.errors += 1;  // connect, read, write or time-out errors
    }
    if (result.requests_per_second <= 0 || requests <= 0) return std::nullopt;
    used.user = used.user * 1e6 / requests;
    used.system = used.system * 1e6 / requests;
    result.cpu_us_per_request = used.user + used.system;
    return result;
}

constexpr int kWrkConnections[] = {1, 64, 256};
constexpr const char* kHealthPath = "/api/v1/health";

int env_count(const char* variable, int fallback) {
    const char* given = std::getenv(variable);
    const int value = given && *given ? std::atoi(given) : 0;
    return value > 0 ? value : fallback;
}
// Pairs of runs per figure (QORVA_BENCH_PAIRS, at least 3 for a median of
// three) and the length of each run (QORVA_BENCH_SECONDS).
int pairs_per_figure() { return std::max(3, env_count("QORVA_BENCH_PAIRS", 3)); }
std::chrono::seconds run_length() { return std::chrono::seconds(env_count("QORVA_BENCH_SECONDS", 5)); }

// One program's runs of one figure.
struct Runs {
    std::vector<double> rate;
    std::vector<double> user_us;
    std::vector<double> system_us;
    std::vector<double> p99_us;
    std::uint64_t errors = 0;
    void add(const LoadResult& result, const qorva::bench::CpuTimes& used) {
        rate.push_back(result.requests_per_second);
        user_us.push_back(used.user);
        system_us.push_back(used.system);
        p99_us.push_back(result.p99_us);
        errors += result.errors;
    }
};

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A figure measured on both: what, how, and the runs of each, in pairs.
struct Figure {
    std::string label;
    int connections = 0;
    Runs ours;
    Runs nginx;
    // Per pair: our rate over nginx's, nginx's time per request over ours.
    std::vector<double> rate_ratios;
    std::vector<double> cpu_ratios;
    double rate_ratio() const { return median(nginx.rate) > 0 ? median(ours.rate) / median(nginx.rate) : 0; }
    double cpu_ratio() const {
        const double q = median(ours.user_us) + median(ours.system_us);
        return q > 0 ? (median(nginx.user_us) + median(nginx.system_us)) / q : 0;
    }
};

struct Target {
    std::string label;
    std::string path;
    bool fresh = false;  // one request per connection
};

void print_table(const std::string& title, const std::vector<Figure>& figures) {
    std::printf("\n%s (%d pairs of %llds each, alternated; medians; time per request = user + system of the "
                "program, its threads or workers; ratios >= 0.8 is the target)\n",
                title.c_str(), pairs_per_figure(), static_cast<long long>(run_length().count()));
    std::printf("%-34s %5s | %10s %10s %6s | %7s %7s %7s %7s %6s | %6s %6s | %-11s %-11s | %s\n", "what", "conns",
                "qorva r/s", "nginx r/s", "ratio", "q usr", "q sys", "n usr", "n sys", "ratio", "q p99", "n p99",
                "pair rate", "pair cpu", "errors");
    for (const auto& f : figures) {
        const auto range = [](std::vector<double> values) {
            if (values.empty()) return std::string("-");
            const auto [low, high] = std::minmax_element(values.begin(), values.end());
            char text[32];
            std::snprintf(text, sizeof text, "%.2f-%.2f", *low, *high);
            return std::string(text);
        };
        std::printf("%-34s %5d | %10.0f %10.0f %6.2f | %7.1f %7.1f %7.1f %7.1f %6.2f | %6.0f %6.0f | %-11s %-11s | %llu/%llu\n",
                    f.label.c_str(), f.connections, median(f.ours.rate), median(f.nginx.rate), f.rate_ratio(),
                    median(f.ours.user_us), median(f.ours.system_us), median(f.nginx.user_us),
                    median(f.nginx.system_us), f.cpu_ratio(), median(f.ours.p99_us), median(f.nginx.p99_us),
                    range(f.rate_ratios).c_str(), range(f.cpu_ratios).c_str(),
                    static_cast<unsigned long long>(f.ours.errors), static_cast<unsigned long long>(f.nginx.errors));
    }
    std::printf("(usr, sys: microseconds per request; p99: microseconds; pair: the lowest and highest ratio of one "
                "pair of runs)\n\n");
    std::fflush(stdout);
}

// Measures each target at each connection count on the server and on
// nginx in turn: a run of one, then of the other, the first of each pair
// alternating, so that a busy moment of the machine falls on both alike.
// Prints the table and sets the ratios as counters; the label tells whether
// every ratio is at least 0.8.
void compare_with_nginx(benchmark::State& state, const std::string& title, const Child& ours, unsigned short our_port,
                        const Child& nginx, unsigned short nginx_port, const std::vector<Target>& targets,
                        std::span<const int> counts) {
    if (!fs::exists("/usr/bin/wrk") || !fs::exists("/usr/bin/taskset") || !fs::exists("/usr/sbin/nginx")) {
        state.SkipWithError("wrk or nginx not installed (scripts/install-bench-deps.sh)");
        return;
    }
    if (!ours.started() || !wait_for_port(our_port) || !nginx.started() || !wait_for_port(nginx_port)) {
        state.SkipWithError("a program did not start");
        return;
    }
    std::vector<Figure> figures;
    for (auto _ : state) {
        for (const auto& target : targets) {
            qorva::bench::CpuTimes ignored;
            run_wrk(ours.pid(), our_port, target.path, 64, std::chrono::seconds(1), target.fresh, ignored);
            run_wrk(nginx.pid(), nginx_port, target.path, 64, std::chrono::seconds(1), target.fresh, ignored);
            for (const int connections : counts) {
                Figure figure;
                figure.label = target.label;
                figure.connections = connections;
                for (int pair = 0; pair < pairs_per_figure(); ++pair) {
                    std::optional<LoadResult> mine;
                    std::optional<LoadResult> theirs;
                    qorva::bench::CpuTimes my_time;
                    qorva::bench::CpuTimes their_time;
                    const auto run_ours = [&] {
                        mine = run_wrk(ours.pid(), our_port, target.path, connections, run_length(), target.fresh,
                                       my_time);
                    };
                    const auto run_nginx = [&] {
                        theirs = run_wrk(nginx.pid(), nginx_port, target.path, connections, run_length(), target.fresh,
                                         their_time);
                    };
                    if (pair % 2 == 0) {
                        run_ours();
                        run_nginx();
                    } else {
                        run_nginx();
                        run_ours();
                    }
                    if (mine) figure.ours.add(*mine, my_time);
                    if (theirs) figure.nginx.add(*theirs, their_time);
                    if (mine && theirs && theirs->requests_per_second > 0 && mine->cpu_us_per_request > 0) {
                        figure.rate_ratios.push_back(mine->requests_per_second / theirs->requests_per_second);
                        figure.cpu_ratios.push_back(theirs->cpu_us_per_request / mine->cpu_us_per_request);
                    }
                }
                figures.push_back(std::move(figure));
            }
        }
    }
    print_table(title, figures);
    bool met = !figures.empty();
    for (const auto& f : figures) {
        std::string name = f.label;
        std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
                        '_');
        const std::string suffix = "_" + name + "_c" + std::to_string(f.connections);
        state.counters["req_per_s" + suffix] = median(f.ours.rate);
        state.counters["cpu_us" + suffix] = median(f.ours.user_us) + median(f.ours.system_us);
        state.counters["rate_ratio" + suffix] = f.rate_ratio();
        state.counters["cpu_ratio" + suffix] = f.cpu_ratio();
        met = met && f.rate_ratio() >= 0.8 && f.cpu_ratio() >= 0.8 && f.ours.errors == 0;
    }
    state.SetLabel(met ? "target met (>= 0.8)" : "below target (< 0.8)");
}

// nginx serving the folder `www` below `folder` on `port`, as many workers as
// the cores it is pinned to, with an access log as the server writes its
// exchange log; `locations` are added to its server block.
Child start_nginx(const fs::path& folder, unsigned short port, const std::string& locations) {
    const auto p = folder.string();
    std::ofstream(folder / "nginx.conf")
        << "daemon off;\nworker_processes " << core_count(measured_cores()) << ";\npid " << p
        << "/nginx.pid;\nerror_log " << p << "/error.log;\n"
        << "events { worker_connections 4096; }\n"
        << "http {\n  access_log " << p << "/access.log;\n  sendfile on;\n"
        << "  client_body_temp_path " << p << "/body; proxy_temp_path " << p << "/proxy;\n"
        << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << p << "/www;\n" << locations << "  }\n}\n";
    return Child(pinned(measured_cores(), {"/usr/sbin/nginx", "-p", p, "-e", p + "/error.log", "-c", p + "/nginx.conf"}),
                 {"PATH=/usr/bin:/bin"});
}

// Health on kept-alive connections and with one request per connection
// (the connection's own cost: accept, first read, close), beside nginx
// answering the same body from a static file.
void BM_HealthBesideNginx(benchmark::State& state) {
    TempFolder folder;
    const auto port = free_port();
    Child server(pinned(measured_cores(), {server_program()}), server_env(folder.path, port));
    TempFolder nginx_folder;
    fs::create_directories(nginx_folder.path / "www/api/v1");
    std::ofstream(nginx_folder.path / "www/api/v1/health") << kHealthBody;
    const auto nginx_port = free_port();
    Child nginx =
        start_nginx(nginx_folder.path, nginx_port, "    location = /api/v1/health { default_type application/json; }\n");
    compare_with_nginx(state, "Health beside nginx", server, port, nginx, nginx_port,
                       {{"health", kHealthPath, false}, {"health, a connection each", kHealthPath, true}},
                       kWrkConnections);
}

// Target: non_2xx 0. Every fourth connection makes its model the default,
// which also rewrites the other defaults in the same transaction.
void BM_QorvaConcurrentWriters(benchmark::State& state) {
    TempFolder folder;
    const auto port = free_port();
    Child server({server_program()}, server_env(folder.path, port));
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

void BM_QorvaClientsThatNeverRead(benchmark::State& state) {
    constexpr int kClients = 100;
    constexpr std::size_t kAnswerBytes = 9'600'000;
    TempFolder folder;
    fs::create_directories(folder.path / "ui");
    std::ofstream(folder.path / "ui/big.bin", std::ios::binary) << std::string(kAnswerBytes, 'x');
    const auto port = free_port();
    auto env = server_env(folder.path, port);
    env.push_back("QORVA_UI_ROOT=" + (folder.path / "ui").string());
    Child server({server_program()}, env);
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

// A project whose docs folder holds an outline of 1 + 5 × `modules` nodes
// (a home, modules of four features each), in a database made ready for
// the server program. Returns the project's id.
std::int64_t seed_project(qorva::db::Pool& pool, const fs::path& docs, std::int64_t modules) {
    using namespace qorva;
    const auto id = bench::insert_docs_product(pool, "Bench " + std::to_string(modules), docs);
    const std::string created_at = "2026-01-01T00:00:00.000Z";

    docs_store::OutlineDocument document;
    document.id = 1;
    document.product_id = id;
    document.created_at = document.updated_at = created_at;
    std::int64_t next = 1;
    const auto add = [&](std::optional<std::int64_t> parent, std::int64_t order, std::string kind, std::string title) {
        docs_store::OutlineNode node;
        node.id = next++;
        node.document_id = 1;
        node.parent_id = parent;
        node.level = parent ? 2 : 1;
        node.order = order;
        node.kind = std::move(kind);
        node.title = std::move(title);
        node.summary = "What " + node.title + " is for, in a sentence or two, as a generated outline has it.";
        node.created_at = node.updated_at = created_at;
        document.nodes.push_back(node);
        return node.id;
    };
    add(std::nullopt, 0, "home", "Home");
    for (std::int64_t m = 0; m < modules; ++m) {
        const auto module = add(std::nullopt, m + 1, "module", "Module " + std::to_string(m));
        for (std::int64_t f = 0; f < 4; ++f) add(module, f, "feature", "Feature " + std::to_string(m) + "." + std::to_string(f));
    }
    docs_store::initialize_docs_directory(docs, document);
    return id;
}

struct SeededServer {
    SeededServer() {
        auto pool = qorva::db::connect_database(folder.path / "qorva.db");
        qorva::db::apply_pending_migrations(*pool);
        small = seed_project(*pool, folder.path / "docs-small", 101);   // 506 nodes
        large = seed_project(*pool, folder.path / "docs-large", 1616);  // 8,081 nodes
        // Saves come long after the outline was written, as when someone
        // edits chapters: the server trusts the stamps of files that have
        // been left alone for two seconds, and compares the bytes of files
        // written more recently (a few milliseconds more at 8,081 nodes).
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        port = free_port();
        auto env = server_env(folder.path, port);
        env.push_back("QORVA_DATABASE_PATH=" + (folder.path / "qorva.db").string());
        server = std::make_unique<Child>(std::vector<std::string>{server_program()}, env);
    }
    bool ready() const { return server->started() && wait_for_port(port); }

    TempFolder folder;
    std::int64_t small = 0;
    std::int64_t large = 0;
    unsigned short port = 0;
    std::unique_ptr<Child> server;
};

// Target: after 200 GETs of an 8,081-node outline (eight clients at once,
// as several browser tabs would) the idle server holds at most 150 MiB.
void BM_QorvaIdleMemoryAfterLargeOutlineGets(benchmark::State& state) {
    SeededServer seeded;
    if (!seeded.ready()) {
        state.SkipWithError("the program did not start");
        return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double idle = resident_mib(seeded.server->pid());
    const std::string target = "/api/v1/generation/products/" + std::to_string(seeded.large) + "/outline";
    double rate = 0;
    std::atomic<int> failures{0};
    for (auto _ : state) {
        const auto start = Clock::now();
        std::vector<std::thread> clients;
        for (int c = 0; c < 8; ++c) {
            clients.emplace_back([&] {
                Client client(seeded.port);
                for (int i = 0; i < 25; ++i) {
                    if (client.call("GET", target).first != 200) ++failures;
                }
            });
        }
        for (auto& client : clients) client.join();
        rate = 200 / std::chrono::duration<double>(Clock::now() - start).count();
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double after = resident_mib(seeded.server->pid());
    state.counters["idle_rss_mib"] = idle;
    state.counters["after_gets_rss_mib"] = after;
    state.counters["gets_per_s"] = rate;
    state.counters["failures"] = failures.load();
    state.SetLabel(after <= 150 && failures == 0 ? "target met (<= 150 MiB)" : "below target");
}

std::string updated_at_of(const std::string& body) {
    const std::string key = "\"updatedAt\":\"";
    const auto at = body.find(key);
    if (at == std::string::npos) return {};
    const auto from = at + key.size();
    return body.substr(from, body.find('"', from) - from);
}

// Mean time of one chapter save (PUT) in ms, over `saves` after a warm-up.
double mean_save_ms(unsigned short port, std::int64_t project, int saves, bool& failed) {
    Client client(port);
    const std::string target = "/api/v1/generation/products/" + std::to_string(project) + "/chapters/3";
    std::string base;
    double total = 0;
    for (int i = -3; i < saves; ++i) {
        std::string body = R"({"markdown":"# Feature\n\nSaved text )" + std::to_string(i) + "\"";
        if (!base.empty()) body += R"(,"baseUpdatedAt":")" + base + "\"";
        body += "}";
        const auto start = Clock::now();
        const auto [status, answer] = client.call("PUT", target, body);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (status != 200) {
            failed = true;
            return 0;
        }
        base = updated_at_of(answer);
        if (i >= 0) total += ms;
    }
    return total / saves;
}

// Target: a save at 8,081 nodes takes at most twice a save at 506.
void BM_QorvaChapterSave(benchmark::State& state) {
    SeededServer seeded;
    if (!seeded.ready()) {
        state.SkipWithError("the program did not start");
        return;
    }
    bool failed = false;
    double small_ms = 0;
    double large_ms = 0;
    for (auto _ : state) {
        small_ms = mean_save_ms(seeded.port, seeded.small, 30, failed);
        large_ms = mean_save_ms(seeded.port, seeded.large, 30, failed);
    }
    if (failed || small_ms <= 0) {
        state.SkipWithError("a save failed");
        return;
    }
    state.counters["save_ms_506"] = small_ms;
    state.counters["save_ms_8081"] = large_ms;
    state.counters["ratio"] = large_ms / small_ms;
    state.SetLabel(large_ms <= 2 * small_ms ? "target met (<= 2x)" : "below target (> 2x)");
}

// The preview serving a product's docs files beside nginx serving the same
// files at the same addresses: an 80 KB screenshot (sent as it is stored)
// and a chapter's 6 KB of Markdown (whose image links the preview rewrites).
struct PreviewFiles {
    std::string image;
    std::string markdown;
};

PreviewFiles preview_files() {
    PreviewFiles files;
    std::mt19937_64 random(80);
    files.image.resize(80 * 1024);
    for (std::size_t i = 0; i + 8 <= files.image.size(); i += 8) {
        const std::uint64_t word = random();
        std::memcpy(files.image.data() + i, &word, 8);
    }
    files.markdown = "# Signing in\n";
    for (int section = 1; files.markdown.size() < 6 * 1024; ++section) {
        files.markdown += "\n## Step " + std::to_string(section) +
                          "\n\nOpen the **settings** page and check the `status` field. The form keeps what was "
                          "typed until it is saved.\n\n![Screen](1.assets/shot.png)\n";
    }
    return files;
}

void BM_PreviewBesideNginx(benchmark::State& state) {
    qorva::logger("qorva::db::migration")->set_level(spdlog::level::warn);
    TempFolder folder;
    std::int64_t id = 0;
    {
        auto pool = qorva::db::connect_database(folder.path / "qorva.db");
        qorva::db::apply_pending_migrations(*pool);
        id = seed_project(*pool, folder.path / "docs", 1);
    }
    const auto files = preview_files();
    std::ofstream(folder.path / "docs/chapters/1.md", std::ios::binary) << files.markdown;
    fs::create_directories(folder.path / "docs/chapters/1.assets");
    std::ofstream(folder.path / "docs/chapters/1.assets/shot.png", std::ios::binary) << files.image;
    const std::string base = "/preview/" + std::to_string(id) + "/chapters/";
    // The last: a browser's first page view, or one that keeps no
    // connection, pays the accept, the first read and the close each time.
    const std::vector<Target> targets = {{"preview picture (80 KB)", base + "1.assets/shot.png", false},
                                         {"preview chapter (6 KB Markdown)", base + "1.md", false},
                                         {"preview picture, a connection each", base + "1.assets/shot.png", true}};
    const auto port = free_port();
    auto env = server_env(folder.path, port);
    env.push_back("QORVA_DATABASE_PATH=" + (folder.path / "qorva.db").string());
    Child server(pinned(measured_cores(), {server_program()}), env);

    TempFolder nginx_folder;
    const fs::path image = fs::path(nginx_folder.path / "www").concat(targets[0].path);
    fs::create_directories(image.parent_path());
    std::ofstream(image, std::ios::binary) << files.image;
    std::ofstream(fs::path(nginx_folder.path / "www").concat(targets[1].path), std::ios::binary) << files.markdown;
    for (fs::path at = image.parent_path(); at != nginx_folder.path; at = at.parent_path()) ::chmod(at.c_str(), 0755);
    const auto nginx_port = free_port();
    Child nginx = start_nginx(nginx_folder.path, nginx_port, "    types { image/png png; text/markdown md; }\n");
    compare_with_nginx(state, "Preview beside nginx", server, port, nginx, nginx_port, targets, kWrkConnections);
}


// Chapter saves from many writers at once, on a machine's usual mount table
// (20 mounts) and a busy host's (200), each figure beside an earlier build
// of the server (QORVA_BENCH_BEFORE names its program; without it only ours
// is shown). The servers run one after the other, in a mount namespace of their own where the bench adds tmpfs mounts
// until the table holds the mounts asked for (as root; elsewhere the
// machine's own table is used and the row says how many it had), each on
// a data folder of its own whose database its own start made. Each
// client saves a chapter of its own, naming the version its last save
// returned, as the interface does; products hold four writers each.
// Figures: saves a second and the server's CPU per save (user + system),
// in pairs, medians; target: ours at least 0.95 of the earlier build's
// rate, and at most 1/0.95 of its CPU per save.
constexpr int kWritersPerProduct = 4;

std::string before_program() {
    const char* given = std::getenv("QORVA_BENCH_BEFORE");
    return given && *given ? given : "";
}

int machine_mounts() {
    std::ifstream table("/proc/self/mountinfo");
    int lines = 0;
    for (std::string line; std::getline(table, line);) ++lines;
    return lines;
}

// `program` under `cores`, in a mount namespace of its own with `extra`
// tmpfs mounts below `points` (none when the namespace cannot be made).
std::vector<std::string> in_own_mounts(int extra, const fs::path& points, const std::string& cores,
                                       const std::string& program) {
    if (extra <= 0 || ::geteuid() != 0) return pinned(cores, {program});
    static const std::string script =
        "i=0; while [ $i -lt \"$1\" ]; do i=$((i+1)); mkdir -p \"$2/$i\" && "
        "mount -t tmpfs -o size=64k none \"$2/$i\" || exit 97; done; shift 2; exec \"$@\"";
    return {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c", script, "sh",
            std::to_string(extra), points.string(), "/usr/bin/taskset", "-c", cores, program};
}

struct SaveRun {
    double saves_per_second = 0;
    double cpu_us_per_save = 0;
    std::uint64_t refused = 0;  // answers other than 200
    std::string first_refusal;  // its status and body
};

// `writers` keep-alive connections, each saving its own chapter for
// `duration` after a warm-up of two seconds.
SaveRun run_saves(unsigned short port, pid_t server, const std::vector<std::int64_t>& products, int writers,
                  Clock::duration duration) {
    const std::string proof = qorva::bench::interface_proof(port);
    asio::io_context io;
    std::atomic<std::uint64_t> saved{0};
    std::atomic<std::uint64_t> refused{0};
    std::mutex refusal_mutex;
    std::string first_refusal;
    const auto start = Clock::now();
    const auto measured_from = start + std::chrono::seconds(2);
    const auto deadline = measured_from + duration;
    for (int w = 0; w < writers; ++w) {
        const auto product = products[static_cast<std::size_t>(w) % products.size()];
        // Nodes 2.. are features and modules; node 1 is the home.
        const int node = 2 + w / static_cast<int>(products.size());
        const std::string target =
            "/api/v1/generation/products/" + std::to_string(product) + "/chapters/" + std::to_string(node);
        asio::co_spawn(io, [&, target]() -> asio::awaitable<void> {
            constexpr auto token = asio::as_tuple(asio::use_awaitable);
            tcp::socket socket(co_await asio::this_coro::executor);
            boost::beast::flat_buffer buffer;
            std::string base;
            bool connected = false;
            // The version the writer's view was loaded with, as the
            // interface sends it; asked again when the connection was lost.
            bool loaded = false;
            for (int n = 0; Clock::now() < deadline; ++n) {
                if (!connected) {
                    boost::system::error_code ignored;
                    socket.close(ignored);
                    buffer.clear();
                    auto [error] = co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), port}, token);
                    if (error) co_return;
                    socket.set_option(tcp::no_delay(true));
                    connected = true;
                    loaded = false;
                }
                http::request<http::string_body> request{loaded ? http::verb::put : http::verb::get, target, 11};
                request.set(http::field::host, "127.0.0.1");
                request.set("X-Qorva-Proof", proof);
                if (loaded) {
                    request.set(http::field::content_type, "application/json");
                    request.body() = R"({"markdown":"# Feature\n\nWhat the writer typed, save )" + std::to_string(n) +
                                     R"(.\n\nA second paragraph, as a chapter has one.\n","baseUpdatedAt":")" + base +
                                     "\"}";
                }
                request.prepare_payload();
                auto [write_error, written] = co_await http::async_write(socket, request, token);
                http::response<http::string_body> response;
                auto [read_error, read] = co_await http::async_read(socket, buffer, response, token);
                if (write_error || read_error) {
                    connected = false;
                    continue;
                }
                const bool in_window = Clock::now() >= measured_from && Clock::now() < deadline;
                const unsigned status = response.result_int();
                const bool was_save = loaded;
                if (status == 200) {
                    base = updated_at_of(response.body());
                    loaded = true;
                    if (was_save && in_window) ++saved;
                } else if (!was_save && status == 404) {
                    base.clear();  // a chapter never stored has the empty version
                    loaded = true;
                } else {
                    if (was_save && in_window) ++refused;
                    loaded = false;
                    std::lock_guard lock(refusal_mutex);
                    if (first_refusal.empty()) first_refusal = std::to_string(status) + " " + response.body().substr(0, 300);
                }
                if (!response.keep_alive()) connected = false;
            }
        }, asio::detached);
    }
    qorva::bench::CpuTimes before;
    std::thread meter([&] {
        std::this_thread::sleep_until(measured_from);
        before = cpu_times(server);
    });
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back([&io] { io.run(); });
    meter.join();
    std::this_thread::sleep_until(deadline);
    const auto after = cpu_times(server);
    for (auto& thread : threads) thread.join();
    SaveRun run;
    const double seconds = std::chrono::duration<double>(duration).count();
    run.saves_per_second = static_cast<double>(saved.load()) / seconds;
    if (saved > 0) {
        run.cpu_us_per_save =
            (after.user - before.user + after.system - before.system) * 1e6 / static_cast<double>(saved.load());
    }
    run.refused = refused;
    run.first_refusal = first_refusal;
    return run;
}

// A data folder of `program`'s own: its database made by its own start
// (an earlier build cannot open one that a later build's migrations made),
// then `count` products written into it. The products' ids; empty when the
// program did not start.
std::vector<std::int64_t> seed_own_folder(const std::string& program, const fs::path& folder, int count) {
    fs::create_directories(folder);
    {
        const auto port = free_port();
        auto env = server_env(folder, port);
        env.push_back("QORVA_DATABASE_PATH=" + (folder / "qorva.db").string());
        Child server({program}, env);
        if (!server.started() || !wait_for_port(port)) return {};
    }
    auto pool = qorva::db::connect_database(folder / "qorva.db");
    std::vector<std::int64_t> products;
    for (int p = 0; p < count; ++p) products.push_back(seed_project(*pool, folder / ("docs-" + std::to_string(p)), 1));
    return products;
}

void BM_ChapterSavesBesideMounts(benchmark::State& state) {
    qorva::logger("qorva::db::migration")->set_level(spdlog::level::warn);
    const int writers = static_cast<int>(state.range(0));
    const int mounts = static_cast<int>(state.range(1));
    const int extra = std::max(0, mounts - machine_mounts());
    const bool own_table = extra > 0 && ::geteuid() == 0;
    TempFolder folder;
    const std::string before = before_program();
    std::vector<std::string> programs = {server_program()};
    if (!before.empty()) programs.push_back(before);
    std::vector<std::vector<std::int64_t>> products(programs.size());
    for (std::size_t k = 0; k < programs.size(); ++k) {
        products[k] = seed_own_folder(programs[k], folder.path / std::to_string(k),
                                      std::max(1, writers / kWritersPerProduct));
        if (products[k].empty()) {
            state.SkipWithError(("the program did not start: " + programs[k]).c_str());
            return;
        }
    }
    // Saves come long after the outline was written (see SeededServer).
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    std::vector<std::vector<SaveRun>> runs(programs.size());
    std::vector<double> rate_ratios;
    std::vector<double> cpu_ratios;
    for (auto _ : state) {
        for (int pair = 0; pair < pairs_per_figure(); ++pair) {
            std::vector<SaveRun> of_pair(programs.size());
            for (std::size_t k = 0; k < programs.size(); ++k) {
                const std::size_t which = pair % 2 ? programs.size() - 1 - k : k;
                const fs::path own = folder.path / std::to_string(which);
                const auto port = free_port();
                auto env = server_env(own, port);
                env.push_back("QORVA_DATABASE_PATH=" + (own / "qorva.db").string());
                Child server(in_own_mounts(extra, folder.path / "mounts", measured_cores(), programs[which]), env);
                if (!server.started() || !wait_for_port(port)) {
                    state.SkipWithError(("the program did not start: " + programs[which]).c_str());
                    return;
                }
                of_pair[which] = run_saves(port, server.pid(), products[which], writers, run_length());
                runs[which].push_back(of_pair[which]);
                if (!of_pair[which].first_refusal.empty()) {
                    std::fprintf(stderr, "%s refused a save: %s\n", programs[which].c_str(),
                                 of_pair[which].first_refusal.c_str());
                }
            }
            if (programs.size() == 2 && of_pair[1].saves_per_second > 0 && of_pair[0].cpu_us_per_save > 0) {
                rate_ratios.push_back(of_pair[0].saves_per_second / of_pair[1].saves_per_second);
                cpu_ratios.push_back(of_pair[1].cpu_us_per_save / of_pair[0].cpu_us_per_save);
            }
        }
    }
    const auto medians = [](const std::vector<SaveRun>& of, auto field) {
        std::vector<double> values;
        for (const auto& run : of) values.push_back(run.*field);
        return median(values);
    };
    std::uint64_t refused = 0;
    for (const auto& of : runs) {
        for (const auto& run : of) refused += run.refused;
    }
    state.counters["mounts"] = own_table ? mounts : machine_mounts();
    state.counters["saves_per_s"] = medians(runs[0], &SaveRun::saves_per_second);
    state.counters["cpu_us_per_save"] = medians(runs[0], &SaveRun::cpu_us_per_save);
    state.counters["refused"] = static_cast<double>(refused);
    if (programs.size() < 2) {
        state.SetLabel("no earlier build named (QORVA_BENCH_BEFORE)");
        return;
    }
    state.counters["before_saves_per_s"] = medians(runs[1], &SaveRun::saves_per_second);
    state.counters["before_cpu_us_per_save"] = medians(runs[1], &SaveRun::cpu_us_per_save);
    state.counters["rate_ratio"] = median(rate_ratios);
    state.counters["cpu_ratio"] = median(cpu_ratios);
    // How noisy the machine was: the lowest and highest ratio of one pair.
    state.counters["rate_ratio_low"] = *std::min_element(rate_ratios.begin(), rate_ratios.end());
    state.counters["rate_ratio_high"] = *std::max_element(rate_ratios.begin(), rate_ratios.end());
    const bool met = median(rate_ratios) >= 0.95 && median(cpu_ratios) >= 0.95 && refused == 0;
    state.SetLabel(met ? "target met (>= 0.95 of the earlier build)" : "below target");
}

// The start of a server whose data folder holds 1,000 products (each with
// its docs folder and outline) beside the start of an empty data folder
// (its database made by the start itself): from the launch to the first
// answer of the health route and of the product list, and the server's CPU
// until then. Runs alternate, the best of five of each; target: 1,000
// products within twice the empty folder's time.
struct StartRun {
    double to_health_ms = 0;
    double to_list_ms = 0;
    double cpu_ms = 0;
};

std::optional<StartRun> measure_start(const fs::path& folder, bool seeded) {
    const auto port = free_port();
    auto env = server_env(folder, port);
    if (seeded) env.push_back("QORVA_DATABASE_PATH=" + (folder / "qorva.db").string());
    const auto launched = Clock::now();
    Child server(pinned(measured_cores(), {server_program()}), env);
    if (!server.started()) return std::nullopt;
    StartRun run;
    const auto since = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - launched).count(); };
    while (since() < 60'000) {
        asio::io_context io;
        tcp::socket socket(io);
        boost::system::error_code ec;
        socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
        if (!ec) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    {
        Client client(port);
        while (since() < 60'000 && client.call("GET", "/api/v1/health").first != 200) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        run.to_health_ms = since();
        while (since() < 60'000 && client.call("GET", "/api/v1/products").first != 200) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        run.to_list_ms = since();
    }
    const auto used = cpu_times(server.pid());
    run.cpu_ms = (used.user + used.system) * 1e3;
    return run;
}

void BM_StartWithManyProducts(benchmark::State& state) {
    qorva::logger("qorva::db::migration")->set_level(spdlog::level::warn);
    const int count = static_cast<int>(state.range(0));
    TempFolder seeded;
    {
        auto pool = qorva::db::connect_database(seeded.path / "qorva.db");
        qorva::db::apply_pending_migrations(*pool);
        for (int p = 0; p < count; ++p) seed_project(*pool, seeded.path / "docs" / std::to_string(p), 1);
    }
    std::vector<StartRun> empty_runs;
    std::vector<StartRun> seeded_runs;
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round) {
            TempFolder empty;
            const auto first = measure_start(round % 2 ? seeded.path : empty.path, round % 2 == 1);
            const auto second = measure_start(round % 2 ? empty.path : seeded.path, round % 2 == 0);
            if (!first || !second) {
                state.SkipWithError("the program did not start");
                return;
            }
            (round % 2 ? seeded_runs : empty_runs).push_back(*first);
            (round % 2 ? empty_runs : seeded_runs).push_back(*second);
        }
    }
    const auto best = [](const std::vector<StartRun>& runs, double StartRun::*field) {
        double low = runs.front().*field;
        for (const auto& run : runs) low = std::min(low, run.*field);
        return low;
    };
    const double empty_list = best(empty_runs, &StartRun::to_list_ms);
    const double seeded_list = best(seeded_runs, &StartRun::to_list_ms);
    state.counters["empty_health_ms"] = best(empty_runs, &StartRun::to_health_ms);
    state.counters["empty_list_ms"] = empty_list;
    state.counters["empty_cpu_ms"] = best(empty_runs, &StartRun::cpu_ms);
    state.counters["products_health_ms"] = best(seeded_runs, &StartRun::to_health_ms);
    state.counters["products_list_ms"] = seeded_list;
    state.counters["products_cpu_ms"] = best(seeded_runs, &StartRun::cpu_ms);
    state.counters["ratio"] = seeded_list / empty_list;
    state.SetLabel(seeded_list <= 2 * empty_list ? "target met (<= 2x the empty folder)" : "below target (> 2x)");
}

}  // namespace

BENCHMARK(BM_HealthBesideNginx)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreviewBesideNginx)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QorvaConcurrentWriters)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QorvaClientsThatNeverRead)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QorvaIdleMemoryAfterLargeOutlineGets)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QorvaChapterSave)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChapterSavesBesideMounts)->ArgsProduct({{16, 64}, {20, 200}})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StartWithManyProducts)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
