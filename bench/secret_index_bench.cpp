// The known secrets' index: its build for a run's secrets, a search of a
// history's worth of text, of a writer's draft against secrets of many
// lengths, and of a screen's snapshot whose words a test team's ordinary
// secrets hold. Goal: 20,000 secrets indexed and 1 MiB of
// text searched in well under a second together (a search of every secret
// in every line took minutes), and a search with 200 or 20,000 secrets at
// about the cost of one.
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

// The cost of finding `secrets` in `text`, by the byte searched.
void search_cost(benchmark::State& state, const std::vector<std::string>& secrets, const std::string& text) {
    const qorva::SecretIndex index(secrets);
    for (auto _ : state) benchmark::DoNotOptimize(index.find(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void BM_SecretIndexSearch(benchmark::State& state) {
    search_cost(state, known_secrets(state.range(0)), history_text(1u << 20));
}
BENCHMARK(BM_SecretIndexSearch)->Arg(1)->Arg(200)->Arg(2'000)->Arg(20'000)->Unit(benchmark::kMillisecond);

// A writer's draft of 1 MiB (a chapter in plain words, with numbers, dates
// and addresses) against secrets of many lengths, 4 to 36 characters as a
// test team's are (PINs, usernames, passwords, codes, tokens): a search
// costs about what one secret's does, however many lengths the secrets have.
std::vector<std::string> secrets_of_many_lengths(std::int64_t count) {
    static const std::string kLetters = "Kq7xZ2mWp9RtVb4nLs8JhD3cFg6YeTa5";
    std::vector<std::string> secrets;
    for (std::int64_t i = 0; i < count; ++i) {
        const std::size_t length = 4 + static_cast<std::size_t>(i % 33);
        std::string secret = std::to_string(i * 7919 % 1'000'003);
        for (std::size_t k = 0; secret.size() < length; ++k) secret += kLetters[(static_cast<std::size_t>(i) * 31 + k * 7) % kLetters.size()];
        secrets.push_back(secret.substr(0, length));
    }
    return secrets;
}

std::string draft_text(std::size_t bytes) {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i) {
        text += "## Step " + std::to_string(i) +
                "\n\nContact support and open Admin settings. Released in 2024; version 5 came out 2024-12-03. "
                "Write to ann@acme.com, tap Let me in and enter the code you received (see pages 20-24).\n\n";
    }
    return text;
}

void BM_SecretIndexDraftManyLengths(benchmark::State& state) {
    search_cost(state, secrets_of_many_lengths(state.range(0)), draft_text(1u << 20));
}
BENCHMARK(BM_SecretIndexDraftManyLengths)->Arg(1)->Arg(200)->Arg(20'000)->Unit(benchmark::kMillisecond);

// A settings screen's snapshot as the runner answers it, 64 KiB of it; the
// secrets are ordinary words (whole words only), codes in groups and hard
// passwords, as a test team's accounts are.
void BM_SecretIndexSnapshot(benchmark::State& state) {
    static const char* const kWords[] = {"admin", "welcome1", "Password1", "support", "manager", "tester", "qa-team"};
    std::vector<std::string> secrets;
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        switch (i % 3) {
            case 0: secrets.push_back(std::string(kWords[(i / 3) % 7]) + (i < 21 ? "" : std::to_string(i))); break;
            case 1: secrets.push_back(std::to_string(100'000 + i * 7 % 900'000)); break;
            default: secrets.push_back("Kq7-" + std::to_string(i * 7919) + "-xZ#"); break;
        }
    }
    std::string text;
    for (int i = 0; text.size() < (1u << 16); ++i) {
        text += R"({"role":"text","name":"Admin settings )" + std::to_string(i) +
                R"(","text":"Welcome back, Administrator. Password: change it under Support. Code 735 194 was sent."})" "\n";
    }
    search_cost(state, secrets, text);
}
BENCHMARK(BM_SecretIndexSnapshot)->Arg(1)->Arg(200)->Arg(20'000)->Unit(benchmark::kMicrosecond);

// A run's acts, each with an index built anew (a run builds one whenever it
// learns a secret, and some callers for each text they mask), over 20,000
// secrets of many lengths, on a screen of 2,000 of them: each secret is
// judged once a process, so an act after the first costs its index's build
// and its search, not 2,000 estimates again (the first ten acts took 3.5 s
// to 5 s when every index judged its secrets itself). The first act's
// estimates fall in the first iteration.
void BM_SecretIndexActsWithNewIndexes(benchmark::State& state) {
    const auto secrets = secrets_of_many_lengths(state.range(0));
    std::string screen;
    for (std::size_t i = 0; i < secrets.size(); i += secrets.size() / 2'000) screen += "Signed in as " + secrets[i] + ".\n";
    for (auto _ : state) benchmark::DoNotOptimize(qorva::SecretIndex(secrets).find(screen));
}
BENCHMARK(BM_SecretIndexActsWithNewIndexes)->Arg(20'000)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
