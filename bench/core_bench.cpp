// Cost of the strict JSON reader against nlohmann's plain parse.
#include <benchmark/benchmark.h>

#include "core/json.hpp"

namespace {

// Both parsers get this same text: one object with an array of 200 small objects, mixing numbers,
// strings and booleans.
std::string sample_document() {
    std::string text = "{\"items\":[";
    for (int i = 0; i < 200; ++i) {
        // The comma goes before each element but the first, since JSON allows none after the last.
        if (i) text += ',';
        text += "{\"id\":" + std::to_string(i) + ",\"title\":\"chapter " + std::to_string(i) + "\",\"done\":true}";
    }
    return text + "]}";
}

void BM_ParseStrict(benchmark::State& state) {
    // Built before the loop, so only parsing is timed.
    const std::string text = sample_document();
    for (auto _ : state) benchmark::DoNotOptimize(qorva::parse_json_strict(text));
}
BENCHMARK(BM_ParseStrict);

void BM_ParsePlain(benchmark::State& state) {
    const std::string text = sample_document();
    for (auto _ : state) benchmark::DoNotOptimize(qorva::Json::parse(text));
}
BENCHMARK(BM_ParsePlain);

}  // namespace
