// Redaction and line building run on every channel log line, including
// model calls whose prompts can be large.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "core/channel_log.hpp"

namespace {

// About `size` bytes of prose with a secret pair and key words every few lines.
std::string sample_text(std::size_t size) {
    std::string text;
    while (text.size() < size)
        text += "The token budget is fine; call with token=abc123&page=2 and Authorization: Bearer x.y\n"
                "Nothing secret here, only words about passwords and keys.\n";
    return text;
}

void BM_RedactText(benchmark::State& state) {
    const std::string text = sample_text(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(qorva::redact_text(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RedactText)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);

void BM_FormatChannelLine(benchmark::State& state) {
    const qorva::Json fields = {{"method", "POST"},
                                {"path", "/api/v1/products/7/chapters"},
                                {"query", "token=abc&page=2"},
                                {"headers", {{"authorization", "Bearer x"}, {"accept", "application/json"}}},
                                {"status", 200},
                                {"elapsedMs", 12}};
    const auto now = std::chrono::system_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(qorva::format_channel_line(qorva::LogChannel::inbound, "incoming response", fields, now));
}
BENCHMARK(BM_FormatChannelLine);

// The two lines of one HTTP exchange, as the request pipeline gives their
// members: the cost every request pays for its log.
void BM_FormatExchangeLines(benchmark::State& state) {
    using qorva::LogField;
    const std::string_view method = "GET";
    const std::string_view path = "/preview/1/chapters/1.assets/shot.png";
    const std::string_view agent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36";
    const LogField request[] = {{"method", method}, {"path", path}, {"query", nullptr}, {"userAgent", agent}};
    const LogField response[] = {{"method", method},
                                 {"path", path},
                                 {"query", nullptr},
                                 {"userAgent", agent},
                                 {"status", std::int64_t{200}},
                                 {"elapsedMs", std::uint64_t{0}},
                                 {"error", nullptr}};
    for (auto _ : state) {
        const auto now = std::chrono::system_clock::now();
        benchmark::DoNotOptimize(qorva::format_channel_line(qorva::LogChannel::inbound, "incoming request", std::span<const LogField>(request), now));
        benchmark::DoNotOptimize(qorva::format_channel_line(qorva::LogChannel::inbound, "incoming response", std::span<const LogField>(response), now));
    }
}
BENCHMARK(BM_FormatExchangeLines);

// What a request thread pays to hand one exchange line to the writer
// thread, alone and with others posting at once. The writer appends behind
// into a folder under /tmp; lines it cannot keep up with are dropped, which
// must cost no more than taking them.
void BM_PostLine(benchmark::State& state) {
    static std::unique_ptr<qorva::ChannelLogState> log;
    static std::filesystem::path folder;
    if (state.thread_index() == 0) {
        char pattern[] = "/tmp/qorva-bench-log-XXXXXX";
        folder = ::mkdtemp(pattern);
        log = std::make_unique<qorva::ChannelLogState>(folder, std::vector<qorva::LogChannel>{qorva::LogChannel::inbound});
    }
    const std::string line = R"({"channel":"inbound","elapsedMs":0,"error":null,"event":"incoming response",)"
                             R"("method":"GET","path":"/api/v1/health","query":null,"status":200,)"
                             R"("time":"2026-12-27 12:00:00.000","userAgent":"bench"})"
                             "\n";
    for (auto _ : state) log->post_line(qorva::LogChannel::inbound, line);
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        log->close();
        log.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}
BENCHMARK(BM_PostLine)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();

}  // namespace
