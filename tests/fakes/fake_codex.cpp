// A scripted stand-in for the `codex` command-line agent, for the failure
// cases and bookkeeping checks the real agent cannot be made to show on demand.
//
//   FAKE_CODEX_DIR=<folder> fake_codex exec … -o <answer file> …
//
// Every run records itself as <folder>/run-<n>.json: {"argv","env","stdin","cwd",
// "outputSchema" (the text of the --output-schema file)} (n counts from 1), then plays <folder>/script.json (all members optional):
//   {"answer": "…" (written to the -o file; absent or null writes none),
//    "answerHex": "fffe" (raw answer bytes, for answers that are not UTF-8),
//    "stdout": "…", "stderr": "…", "exitCode": 0,
//    "sleepMs": 0 (after reading stdin, before answering),
//    "readStdin": true}
// <folder>/script-<n>.json, when present, is played instead for run n.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

using nlohmann::json;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The first free run number, claimed by creating its file exclusively.
int claim_run(const std::string& folder) {
    for (int n = 1;; ++n) {
        const auto path = folder + "/run-" + std::to_string(n) + ".json";
        const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
        if (fd >= 0) {
            ::close(fd);
            return n;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* folder_env = std::getenv("FAKE_CODEX_DIR");
    if (folder_env == nullptr) {
        std::cerr << "FAKE_CODEX_DIR is not set\n";
        return 70;
    }
    const std::string folder = folder_env;
    const int run = claim_run(folder);

    json script = json::object();
    for (const auto& candidate : {folder + "/script-" + std::to_string(run) + ".json", folder + "/script.json"}) {
        const auto text = read_file(candidate);
        if (!text.empty()) {
            script = json::parse(text);
            break;
        }
    }

    json record = json::object();
    record["argv"] = json::array();
    std::string answer_path;
    for (int i = 0; i < argc; ++i) {
        record["argv"].push_back(argv[i]);
        if (std::string(argv[i]) == "-o" && i + 1 < argc) answer_path = argv[i + 1];
        if (std::string(argv[i]) == "--output-schema" && i + 1 < argc) record["outputSchema"] = read_file(argv[i + 1]);
    }
    record["env"] = json::object();
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto eq = text.find('=');
        if (eq != std::string::npos) record["env"][text.substr(0, eq)] = text.substr(eq + 1);
    }
    char cwd[4096];
    record["cwd"] = ::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string();
    std::string input;
    if (script.value("readStdin", true)) {
        std::ostringstream buffer;
        buffer << std::cin.rdbuf();
        input = buffer.str();
    }
    record["stdin"] = input;
    std::ofstream(folder + "/run-" + std::to_string(run) + ".json", std::ios::binary | std::ios::trunc)
        << record.dump(2, ' ', false, json::error_handler_t::replace);

    if (const int sleep_ms = script.value("sleepMs", 0); sleep_ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
    }
    if (script.contains("answer") && script["answer"].is_string() && !answer_path.empty()) {
        std::ofstream(answer_path, std::ios::binary | std::ios::trunc) << script["answer"].get<std::string>();
    }
    if (script.contains("answerHex") && !answer_path.empty()) {
        const auto hex = script["answerHex"].get<std::string>();
        std::string bytes;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
            bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
        std::ofstream(answer_path, std::ios::binary | std::ios::trunc) << bytes;
    }
    std::cout << script.value("stdout", std::string());
    std::cout.flush();
    std::cerr << script.value("stderr", std::string());
    std::cerr.flush();
    return script.value("exitCode", 0);
}
