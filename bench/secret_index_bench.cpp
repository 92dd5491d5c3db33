// The known secrets' index: its build for a run's secrets, and a search of
// a history's worth of text. Goal: 20,000 secrets indexed and 1 MiB of text
// searched in well under a second together (a search of every secret in
// every line took minutes).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/secret_index.hpp"

namespace {

std::vector<std::string> known_secrets(std::int64_t count) {
    std::vector<std::string> secrets;
    for (std::int64_t i = 0; i < count; ++i) secrets.push_back("Known-" + std::to_string(1'000'000 + i) + "-secret");
    return secrets;
}

std::string history_text(std::size_t bytes) {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i) {
        text += R"({"type":"response_item","payload":{"output":"{\"observation\":\"step )" + std::to_string(i) +
                R"( on screen Notes, Known-1000042-secret\"}"}})" "\n";
    }
    return text;
}

void BM_SecretIndexBuild(benchmark::State& state) {
    const auto secrets = known_secrets(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(qorva::SecretIndex(secrets));
}
BENCHMARK(BM_SecretIndexBuild)->Arg(2'000)->Arg(20'000)->Unit(benchmark::kMillisecond);

void BM_SecretIndexSearch(benchmark::State& state) {
    const qorva::SecretIndex index(known_secrets(state.range(0)));
    const std::string text = history_text(1u << 20);
    for (auto _ : state) benchmark::DoNotOptimize(index.find(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_SecretIndexSearch)->Arg(2'000)->Arg(20'000)->Unit(benchmark::kMillisecond);

}  // namespace
