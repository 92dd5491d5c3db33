// A stand-in for the runner agent-qorva that speaks its line protocol from a
// script of behaviours chosen by each request's command.
//
//   fake_runner <entry script>                   the script is ignored, as Node would run it
//   fake_runner <entry script> --probe --json    prints a probe record of a compatible runner
//
// Every request line is appended, as received, to the file named by
// FAKE_RUNNER_LOG. Commands:
//   echo        answers ok with the request line as its result
//   fail        ok false with an error text and a code of its own
//   timeout     ok false with "code":"timeout"
//   garbage     prints invalid lines (no JSON, blank, no "ok"), then answers ok
//   silent      never answers
//   late        answers after FAKE_RUNNER_LATE_MS (default 1500)
//   exit        exits with status 3 without answering
//   huge        answers with one line longer than 64 MiB
//   stderr      writes two lines to stderr, then answers ok
//   grandchild  starts a process that ignores SIGTERM, ignores SIGTERM
//               itself, and answers with the grandchild's id
//   devices.list answers a fixed list of devices (mobile)
//   observe     answers the toolbar action of FAKE_RUNNER_TOOLBAR_ACTION (JSON)
//               once, when the script reads the toolbar; null otherwise
//   drainRecordedEvents  answers FAKE_RUNNER_EVENTS (a JSON array) once, then []
//   screenshot  answers the base64 text of a PNG signature, or the JSON value
//               of FAKE_RUNNER_SCREENSHOT when set
//   docs.export writes a small static site for "sourceDir" into "outDir" and
//               answers with page counts; a product name holding one of
//               "[noisy]" (progress before, blank lines after), "[silent]"
//               (prints nothing), "[fail]" (ok false), "[toolarge]" (ok
//               false, with the code of a folder too large), "[diskfull]"
//               and "[badcall]" (ok false, with the system error numbers of
//               ENOSPC and EINVAL), "[noindex]" (ok
//               without writing index.html), "[hang]" (never ends) or
//               "[exit3]" (answers ok, then exits with status 3) changes that,
//               and "[zipblocked]" also puts a folder where the server packs
//               its archive, beside "outDir" (a fault the server cannot foresee);
//               FAKE_RUNNER_DOCS_GATE names a file each render waits for
//               (at most 60 s) before it writes anything, and
//               FAKE_RUNNER_SPANS names a file that gets "+" when a render
//               starts and "-" when it ends (how many ran at once)
//   anything else answers ok with null
// FAKE_RUNNER_PROBES names a file that gets one line per probe.
// The page's sensitive-field mask (an observe script naming
// "__qorva_sensitive_mask") answers FAKE_RUNNER_MASK (JSON), {"masked":true}
// by default.
// FAKE_RUNNER_ANSWERS names a JSON file {"<domain> <command>": [answer, …]}:
// each request of that pair takes the next answer before any rule above:
// {"result": …} answers ok, {"code": …} fails with that code, {"silent":
// true} never answers; "writeBase64" also writes those bytes to the
// request's "path" first. A used-up list falls back to the rules above.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>
#include <thread>

#include <nlohmann/json.hpp>
#include <unistd.h>

using nlohmann::json;

namespace {

void answer(const json& value) {
    std::cout << value.dump() << "\n" << std::flush;
}

void log_request(const std::string& line) {
    if (const char* path = std::getenv("FAKE_RUNNER_LOG")) {
        std::ofstream(path, std::ios::app) << line << "\n";
    }
}

std::map<std::string, std::vector<json>> load_scripted_answers() {
    std::map<std::string, std::vector<json>> answers;
    const char* path = std::getenv("FAKE_RUNNER_ANSWERS");
    if (path == nullptr) return answers;
    std::ifstream file(path);
    const json all = json::parse(file);
    for (auto it = all.begin(); it != all.end(); ++it) answers[it.key()] = it.value().get<std::vector<json>>();
    return answers;
}

std::string decode_base64(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    int value = 0;
    int bits = -8;
    for (const char c : text) {
        const auto index = alphabet.find(c);
        if (index == std::string::npos) break;
        value = (value << 6) + static_cast<int>(index);
        bits += 6;
        if (bits >= 0) {
            out.push_back(static_cast<char>((value >> bits) & 0xFF));
            bits -= 8;
        }
    }
    return out;
}

// Answers from the script file; false when it has none left for this request.
bool answer_scripted(std::map<std::string, std::vector<json>>& scripted, const json& request, const json& id) {
    const std::string key = request.value("domain", "") + " " + request.value("command", "");
    auto found = scripted.find(key);
    if (found == scripted.end() || found->second.empty()) return false;
    const json next = found->second.front();
    found->second.erase(found->second.begin());
    if (next.contains("writeBase64") && request.contains("path")) {
        std::ofstream(request["path"].get<std::string>(), std::ios::binary) << decode_base64(next["writeBase64"]);
    }
    if (next.contains("delayMs")) std::this_thread::sleep_for(std::chrono::milliseconds(next["delayMs"].get<int>()));
    if (next.value("silent", false)) return true;
    if (next.contains("code")) {
        answer({{"id", id}, {"ok", false}, {"error", "scripted failure"}, {"code", next["code"]}});
    } else {
        answer({{"id", id}, {"ok", true}, {"result", next.value("result", json())}});
    }
    return true;
}

// Pages as "<route>/index.html" with the top navigation, the Markdown tree
// and its images copied alongside.
int write_docs_site(const std::filesystem::path& source, const std::filesystem::path& out) {
    namespace fs = std::filesystem;
    int pages = 0;
    const auto page = [&](const fs::path& file, const std::string& title) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "<!DOCTYPE html><html><head><title>" << title
                            << "</title></head><body><div id=\"qorva-docs-topnav\" class=\"qorva-docs-topnav\">"
                            << "<a href=\"/\">Docs</a></div><main>" << title << "</main></body></html>\n";
        ++pages;
    };
    fs::create_directories(out);
    page(out / "index.html", "Home");
    for (auto it = fs::recursive_directory_iterator(source); it != fs::recursive_directory_iterator(); ++it) {
        const auto relative = fs::relative(it->path(), source);
        if (relative.string().starts_with(".")) {
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        if (it->is_symlink() || !it->is_regular_file()) continue;
        fs::create_directories((out / relative).parent_path());
        fs::copy_file(it->path(), out / relative, fs::copy_options::overwrite_existing);
        if (relative.extension() == ".md" && !relative.filename().string().starts_with("_") &&
            relative != "README.md") {
            page(out / relative.parent_path() / relative.stem() / "index.html", relative.stem().string());
        }
    }
    return pages;
}

void answer_docs_export_now(const json& request, const json& id);

void append_line(const char* variable, const std::string& line) {
    if (const char* path = std::getenv(variable)) std::ofstream(path, std::ios::app) << line << "\n" << std::flush;
}

void answer_docs_export(const json& request, const json& id) {
    append_line("FAKE_RUNNER_SPANS", "+");
    if (const char* gate = std::getenv("FAKE_RUNNER_DOCS_GATE")) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!std::filesystem::exists(gate) && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    answer_docs_export_now(request, id);
    append_line("FAKE_RUNNER_SPANS", "-");
}

void answer_docs_export_now(const json& request, const json& id) {
    const std::string name = request.value("name", "");
    const auto has = [&](const char* mode) { return name.find(mode) != std::string::npos; };
    if (has("[silent]")) std::exit(0);
    if (has("[hang]")) {
        std::this_thread::sleep_for(std::chrono::minutes(10));
        std::exit(0);
    }
    if (has("[fail]")) {
        answer({{"id", id}, {"ok", false}, {"error", "secret runner text"}});
        return;
    }
    if (has("[toolarge]")) {
        answer({{"id", id}, {"ok", false}, {"error", "the docs folder is too large"}, {"code", "exportTooLarge"}});
        return;
    }
    if (has("[diskfull]")) {
        answer({{"id", id}, {"ok", false}, {"error", "ENOSPC: no space left on device"}, {"code", "errno:28"}});
        return;
    }
    if (has("[badcall]")) {
        answer({{"id", id}, {"ok", false}, {"error", "EINVAL: invalid argument"}, {"code", "errno:22"}});
        return;
    }
    if (has("[noisy]")) std::cout << "rendering 1/2\n{not a reply\nrendering 2/2\n" << std::flush;
    int pages = 0;
    if (!has("[noindex]")) {
        try {
            pages = write_docs_site(request.value("sourceDir", ""), request.value("outDir", ""));
            if (has("[zipblocked]")) {
                std::filesystem::create_directories(
                    std::filesystem::path(request.value("outDir", "")).parent_path() / "archive.zip" / "taken");
            }
        } catch (const std::exception& failure) {
            answer({{"id", id}, {"ok", false}, {"error", failure.what()}});
            return;
        }
    }
    answer({{"id", id}, {"ok", true}, {"result", {{"pageCount", pages}, {"placeholderCount", 0}}}});
    if (has("[noisy]")) std::cout << "\n  \ndone\n" << std::flush;
    if (has("[exit3]")) std::exit(3);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--probe") {
            append_line("FAKE_RUNNER_PROBES", "probe");
            std::cout << R"({"runnerVersion":"0.0.0-fake","protocolVersion":1,)"
                      << R"("dependencies":{"playwrightCore":"1.66.0","agentDevice":"fake"},)"
                      << R"("node":{"version":"v22.12.0","platform":"linux","arch":"x64","modules":"127"}})" << "\n";
            return 0;
        }
    }
    auto scripted = load_scripted_answers();
    std::string line;
    while (std::getline(std::cin, line)) {
        log_request(line);
        json request;
        try {
            request = json::parse(line);
        } catch (const std::exception&) {
            continue;
        }
        const auto id = request.value("id", json());
        const std::string command = request.value("command", "");
        if (answer_scripted(scripted, request, id)) continue;
        if (command == "docs.export") {
            answer_docs_export(request, id);
        } else if (command == "echo") {
            answer({{"id", id}, {"ok", true}, {"result", line}});
        } else if (command == "fail") {
            answer({{"id", id}, {"ok", false}, {"error", "secret runner text"}, {"code", "boom"}});
        } else if (command == "timeout") {
            answer({{"id", id}, {"ok", false}, {"code", "timeout"}});
        } else if (command == "garbage") {
            std::cout << "not json at all\n\n{\"id\":" << id.dump() << "}\n" << std::flush;
            answer({{"id", id}, {"ok", true}, {"result", "after garbage"}});
        } else if (command == "silent") {
        } else if (command == "late") {
            const char* ms = std::getenv("FAKE_RUNNER_LATE_MS");
            std::this_thread::sleep_for(std::chrono::milliseconds(ms ? std::atoi(ms) : 1500));
            answer({{"id", id}, {"ok", true}, {"result", "late"}});
        } else if (command == "exit") {
            std::_Exit(3);
        } else if (command == "huge") {
            answer({{"id", id}, {"ok", true}, {"result", std::string((64u << 20) + 16, 'x')}});
        } else if (command == "stderr") {
            std::cerr << "(node:1) DeprecationWarning: old api\nplain runner note\n" << std::flush;
            answer({{"id", id}, {"ok", true}});
        } else if (command == "grandchild") {
            const pid_t child = ::fork();
            if (child == 0) {
                std::signal(SIGTERM, SIG_IGN);
                ::execl("/bin/sleep", "sleep", "300", static_cast<char*>(nullptr));
                std::_Exit(127);
            }
            std::signal(SIGTERM, SIG_IGN);
            answer({{"id", id}, {"ok", true}, {"result", child}});
        } else if (command == "devices.list") {
            answer({{"id", id},
                    {"ok", true},
                    {"result", json::array({json{{"id", "  emu-1 "}, {"name", "   "}, {"booted", "yes"}},
                                            json{{"id", 5}},
                                            json{{"id", "pixel"}, {"name", " Pixel 8 "}, {"platform", "android"},
                                                 {"kind", "emulator"}, {"booted", true}},
                                            json{{"id", "  "}}})}});
        } else if (command == "observe") {
            static bool toolbar_taken = false;
            const char* action = std::getenv("FAKE_RUNNER_TOOLBAR_ACTION");
            const bool reads_toolbar = request.value("script", "").find("__qorvaToolbarAction") != std::string::npos;
            if (request.value("script", "").find("__qorva_sensitive_mask") != std::string::npos) {
                const char* mask = std::getenv("FAKE_RUNNER_MASK");
                answer({{"id", id}, {"ok", true}, {"result", mask ? json::parse(mask) : json{{"masked", true}}}});
            } else if (action != nullptr && reads_toolbar && !toolbar_taken) {
                toolbar_taken = true;
                answer({{"id", id}, {"ok", true}, {"result", json::parse(action)}});
            } else {
                answer({{"id", id}, {"ok", true}, {"result", nullptr}});
            }
        } else if (command == "drainRecordedEvents") {
            static bool drained = false;
            const char* events = std::getenv("FAKE_RUNNER_EVENTS");
            answer({{"id", id}, {"ok", true}, {"result", events != nullptr && !drained ? json::parse(events) : json::array()}});
            drained = true;
        } else if (command == "screenshot") {
            const char* shot = std::getenv("FAKE_RUNNER_SCREENSHOT");
            answer({{"id", id}, {"ok", true}, {"result", shot != nullptr ? json::parse(shot) : json("iVBORw0KGgo=")}});
        } else {
            answer({{"id", id}, {"ok", true}, {"result", nullptr}});
        }
    }
    return 0;
}
