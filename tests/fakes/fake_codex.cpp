// A scripted stand-in for the codex agent, for the failures the real agent
// cannot be made to produce on demand.
//
//   FAKE_CODEX_SCRIPT  a JSON file:
//     {"readStdin": true,          read the prompt to its end first (false: never touch stdin)
//      "stdout": ["line", …],      written to standard output, one a line
//      "lineEveryMs": 0,           wait this long before each of those lines
//      "stderr": ["line", …],      written to standard error
//      "answer": "text",           written to the "-o" file ("answerBase64" for raw bytes)
//      "sleepMs": 0,               then wait this long
//      "grandchild": false,        leave a process in the group that holds stdout open
//      "ignoreTerm": false,        ignore SIGTERM (the grandchild too)
//      "exitCode": 0,
//      "perRun": [{…}, …]}         when present, run N (counted in "runs.txt") takes
//                                  entry N (the last one past the end) as its script
//   FAKE_CODEX_RECORD  a folder: "argv.json", "env.json", "stdin.txt", "cwd.txt",
//                      "pid.txt" and "grandchild.txt" are written there, the text of
//                      the "--output-schema" file as "output-schema.json", and one
//                      line per run is added to "runs.txt".
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <algorithm>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// Written whole or not at all: a test that sees the file may read it at once.
void write_file(const std::filesystem::path& path, const std::string& text) {
    auto part = path;
    part += ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::filesystem::rename(part, path);
}

std::string decode_base64(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    int value = 0;
    int bits = -8;
    for (const char c : text) {
        const auto at = alphabet.find(c);
        if (at == std::string::npos) break;
        value = (value << 6) + static_cast<int>(at);
        bits += 6;
        if (bits >= 0) {
            out += static_cast<char>((value >> bits) & 0xFF);
            bits -= 8;
        }
    }
    return out;
}

std::string env_text(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
    json script = json::object();
    if (const auto path = env_text("FAKE_CODEX_SCRIPT"); !path.empty()) {
        std::ifstream in(path);
        script = json::parse(in);
    }
    const std::filesystem::path record = env_text("FAKE_CODEX_RECORD");
    if (script.contains("perRun") && script["perRun"].is_array() && !script["perRun"].empty()) {
        std::size_t earlier = 0;
        std::ifstream runs(record / "runs.txt");
        for (std::string line; std::getline(runs, line);) ++earlier;
        const auto& entries = script["perRun"];
        script = entries[std::min(earlier, entries.size() - 1)];
    }
    std::string answer_path;
    json args = json::array();
    for (int i = 0; i < argc; ++i) {
        args.push_back(argv[i]);
        if (std::string(argv[i]) == "-o" && i + 1 < argc) answer_path = argv[i + 1];
    }
    if (script.value("ignoreTerm", false)) ::signal(SIGTERM, SIG_IGN);
    if (!record.empty()) write_file(record / "pid.txt", std::to_string(::getpid()));

    std::string prompt;
    if (script.value("readStdin", true)) prompt.assign(std::istreambuf_iterator<char>(std::cin), {});
    if (!record.empty()) {
        write_file(record / "argv.json", args.dump());
        write_file(record / "env.json", json{{"CODEX_HOME", env_text("CODEX_HOME")},
                                             {"QORVA_MODEL_API_KEY", env_text("QORVA_MODEL_API_KEY")},
                                             {"QORVA_SECRET_KEY", env_text("QORVA_SECRET_KEY")},
                                             {"QORVA_AUTHORING_SCREENSHOT_TOKEN",
                                              env_text("QORVA_AUTHORING_SCREENSHOT_TOKEN")},
                                             {"QORVA_DIRECT_WRITE_TOKEN", env_text("QORVA_DIRECT_WRITE_TOKEN")},
                                             {"QORVA_EXPLORATION_TOKEN", env_text("QORVA_EXPLORATION_TOKEN")},
                                             {"QORVA_EXPLORATION_SESSION_ID", env_text("QORVA_EXPLORATION_SESSION_ID")},
                                             {"QORVA_EXPLORATION_STAGE", env_text("QORVA_EXPLORATION_STAGE")}}
                                            .dump());
        write_file(record / "stdin.txt", prompt);
        write_file(record / "cwd.txt", std::filesystem::current_path().string());
        for (int i = 0; i + 1 < argc; ++i) {
            if (std::string(argv[i]) != "--output-schema") continue;
            std::ifstream schema(argv[i + 1], std::ios::binary);
            write_file(record / "output-schema.json", std::string(std::istreambuf_iterator<char>(schema), {}));
        }
        std::ofstream(record / "runs.txt", std::ios::app) << ::getpid() << "\n";
    }

    const int line_every_ms = script.value("lineEveryMs", 0);
    for (const auto& line : script.value("stdout", json::array())) {
        if (line_every_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(line_every_ms));
        std::cout << line.get<std::string>() << "\n";
        if (line_every_ms > 0) std::cout.flush();
    }
    std::cout.flush();
    for (const auto& line : script.value("stderr", json::array())) std::cerr << line.get<std::string>() << "\n";
    std::cerr.flush();

    if (!answer_path.empty()) {
        if (script.contains("answer")) write_file(answer_path, script["answer"].get<std::string>());
        if (script.contains("answerBase64")) write_file(answer_path, decode_base64(script["answerBase64"]));
    }
    if (script.value("grandchild", false)) {
        const pid_t child = ::fork();
        if (child == 0) {
            // Keeps the inherited standard output open for a long time.
            std::this_thread::sleep_for(std::chrono::minutes(10));
            ::_exit(0);
        }
        if (!record.empty()) write_file(record / "grandchild.txt", std::to_string(child));
    }
    if (const int sleep_ms = script.value("sleepMs", 0); sleep_ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
    }
    return script.value("exitCode", 0);
}
