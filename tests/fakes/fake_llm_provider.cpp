// A stand-in OpenAI-compatible provider for tests, on 127.0.0.1 only. It
// speaks chat completions and, for the codex agent, the Responses API
// (a step whose body is a stream of server-sent events).
//
//   fake_llm_provider [port]     port 0 or none: a free port; prints "listening <port>"
//
// Every request outside "/__fake/" is recorded (method, target, headers, body)
// and answered by the next scripted step; without one it answers 500, at
// once or, once a wait is set, when no step has come within the wait.
//   POST /__fake/script    body: array of steps
//                          {"status":200,"body":"…","delayMs":0,"bodyDelayMs":0,"dribbleMs":0,"headers":{…},
//                           "contentType":"application/json","hold":false,"match":""}
//                          bodyDelayMs sends the headers and half the body, then waits;
//                          dribbleMs sends the body one byte at a time, that long apart;
//                          hold keeps the answer back until /__fake/release;
//                          match, when not empty, saves the step for the first
//                          request whose body contains that text (for requests
//                          that arrive in no fixed order).
//   POST /__fake/release   lets every held answer go
//   GET  /__fake/requests  the recorded requests as a JSON array
//   POST /__fake/reset     forgets steps and records
//   POST /__fake/wait      body: {"ms":N}: a model request (a POST) that finds no
//                          step waits up to N ms for one to be scripted, so that
//                          an agent which retries a failed request with a growing
//                          pause is answered as soon as its step is there
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using nlohmann::json;

namespace {

struct Step {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    int delay_ms = 0;
    int body_delay_ms = 0;
    int dribble_ms = 0;
    bool hold = false;
    std::string match;
    std::vector<std::pair<std::string, std::string>> headers;
};

std::mutex state_mutex;
std::condition_variable released_cv;
std::condition_variable scripted_cv;
bool released = false;
std::chrono::milliseconds step_wait{0};
std::deque<Step> steps;
json records = json::array();

void write_raw(tcp::socket& socket, int status, const std::string& content_type, const std::string& body,
               int body_delay_ms, const std::vector<std::pair<std::string, std::string>>& headers = {},
               int dribble_ms = 0) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n";
    for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
    head += "Content-Type: " + content_type + "\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    if (dribble_ms > 0) {
        // Never quiet for long, never done soon: a byte now and then.
        asio::write(socket, asio::buffer(head));
        for (const char byte : body) {
            std::this_thread::sleep_for(std::chrono::milliseconds(dribble_ms));
            boost::system::error_code gone;
            asio::write(socket, asio::buffer(&byte, 1), gone);
            if (gone) return;
        }
        return;
    }
    if (body_delay_ms > 0) {
        const std::size_t half = body.size() / 2;
        asio::write(socket, asio::buffer(head + body.substr(0, half)));
        std::this_thread::sleep_for(std::chrono::milliseconds(body_delay_ms));
        asio::write(socket, asio::buffer(body.substr(half)));
        return;
    }
    asio::write(socket, asio::buffer(head + body));
}

void serve(tcp::socket socket) {
    boost::beast::flat_buffer buffer;
    boost::system::error_code error;
    while (true) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(64 * 1024 * 1024);
        http::read(socket, buffer, parser, error);
        if (error) return;
        const auto& request = parser.get();
        const std::string target(request.target());
        try {
            if (target.rfind("/__fake/", 0) == 0) {
                std::string answer = "{}";
                {
                    std::lock_guard lock(state_mutex);
                    if (target == "/__fake/script") {
                        for (const auto& item : json::parse(request.body())) {
                            Step step;
                            step.status = item.value("status", 200);
                            step.body = item.value("body", std::string());
                            step.content_type = item.value("contentType", std::string("application/json"));
                            step.delay_ms = item.value("delayMs", 0);
                            step.body_delay_ms = item.value("bodyDelayMs", 0);
                            step.dribble_ms = item.value("dribbleMs", 0);
                            step.hold = item.value("hold", false);
                            step.match = item.value("match", std::string());
                            const json headers = item.value("headers", json::object());
                            for (auto it = headers.begin(); it != headers.end(); ++it) {
                                step.headers.emplace_back(it.key(), it.value().get<std::string>());
                            }
                            steps.push_back(std::move(step));
                        }
                        scripted_cv.notify_all();
                    } else if (target == "/__fake/requests") {
                        answer = records.dump();
                    } else if (target == "/__fake/reset") {
                        steps.clear();
                        records = json::array();
                        released = false;
                    } else if (target == "/__fake/wait") {
                        step_wait = std::chrono::milliseconds(json::parse(request.body()).value("ms", 0));
                    } else if (target == "/__fake/release") {
                        released = true;
                        released_cv.notify_all();
                    }
                }
                write_raw(socket, 200, "application/json", answer, 0);
            } else {
                Step step;
                {
                    std::unique_lock lock(state_mutex);
                    json headers = json::object();
                    for (const auto& field : request) {
                        std::string name(field.name_string());
                        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                        headers[name] = std::string(field.value());
                    }
                    records.push_back({{"method", std::string(request.method_string())},
                                       {"target", target},
                                       {"headers", headers},
                                       {"body", request.body()}});
                    const auto find_step = [&] {
                        auto next = steps.begin();
                        while (next != steps.end() && !next->match.empty() &&
                               request.body().find(next->match) == std::string::npos) {
                            ++next;
                        }
                        return next;
                    };
                    auto next = find_step();
                    if (next == steps.end() && step_wait.count() > 0 && request.method() == http::verb::post) {
                        scripted_cv.wait_for(lock, step_wait, [&] { return (next = find_step()) != steps.end(); });
                    }
                    if (next == steps.end()) {
                        step.status = 500;
                        step.body = R"({"error":"no scripted answer"})";
                    } else {
                        step = *next;
                        steps.erase(next);
                    }
                }
                if (step.hold) {
                    std::unique_lock lock(state_mutex);
                    released_cv.wait_for(lock, std::chrono::minutes(5), [] { return released; });
                }
                if (step.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(step.delay_ms));
                write_raw(socket, step.status, step.content_type, step.body, step.body_delay_ms, step.headers,
                          step.dribble_ms);
            }
        } catch (const std::exception&) {
            return;  // the client went away or sent an unreadable script
        }
        if (!request.keep_alive()) return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned short port = argc > 1 ? static_cast<unsigned short>(std::atoi(argv[1])) : 0;
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    std::cout << "listening " << acceptor.local_endpoint().port() << std::endl;
    while (true) {
        tcp::socket socket(io);
        acceptor.accept(socket);
        std::thread(serve, std::move(socket)).detach();
    }
}
