// An automatic exploration of an Android app from start to finish on the
// real server: the device is the stand-in adbd on loopback, reached by the
// real adb through a private adb server; the real runner drives it and the
// real codex agent, driven by the fake model provider, signs in on it over
// the exploration MCP tools, takes a screenshot of the screen it reached
// and hands in the chapter. The run leaves the draft with the device's
// picture, and nothing running: no runner, no agent, no adb server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include "fakes/fake_llm_provider_client.hpp"
#include "os/child_process.hpp"
#include "services/chapters/chapter_test_support.hpp"
#include "services/docs_store/drafts.hpp"
#include "support/server_process.hpp"
#include "support/test_support.hpp"
#include "tests/runner/agent_run_support.hpp"
#include "tests/runner/png_pixels.hpp"

namespace qorva::exploration {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using chapters::testing::node;
using nlohmann::json;
using qorva::testing::marked_processes;
using qorva::testing::number_after;
using qorva::testing::processes_naming;
using qorva::testing::real_codex;

// The adb servers listening on the shared port: a process one of whose
// arguments is exactly "tcp:5037". The text alone also names another test's
// private server on port 50370 to 50379 ("tcp:50371"), which is no server on
// the shared port.
bool shared_adb_server_runs() {
    for (const auto& process : processes_naming("tcp:5037")) {
        std::istringstream words(process.command);
        for (std::string word; words >> word;) {
            if (word == "tcp:5037") return true;
        }
    }
    return false;
}

// A loopback port free now, away from adb's shared port and the emulator ports it scans.
unsigned short free_adb_port() {
    for (;;) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        ::close(fd);
        const unsigned short port = ntohs(address.sin_port);
        if (port != 5037 && (port < 5555 || port > 5585)) return port;
    }
}

// The stand-in device, its log written when its input ends.
class StandInDevice {
public:
    // `extra`: the stand-in's options (its first screen, its size).
    explicit StandInDevice(const fs::path& log, const std::vector<std::string>& extra = {}) {
        process::Options options;
        options.argv = {QORVA_RUNNER_NODE, std::string(QORVA_TEST_SOURCE_DIR) + "/tests/fakes/adb_device.js", "--log",
                        log.string()};
        options.argv.insert(options.argv.end(), extra.begin(), extra.end());
        options.stdin_pipe = true;
        options.out.on_line = [this](std::string_view line) {
            std::lock_guard lock(mutex_);
            if (!line.empty() && port_ == 0) port_ = static_cast<unsigned short>(std::stoi(std::string(line)));
            ready_.notify_all();
        };
        child_ = std::make_unique<process::Child>(std::move(options));
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, 30s, [&] { return port_ != 0; })) throw std::runtime_error("the stand-in device did not start");
    }
    std::string serial() const { return "127.0.0.1:" + std::to_string(port_); }
    // Ends it; its log is then on disk.
    void stop() {
        child_->close_stdin();
        child_->wait_for(10s);
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    unsigned short port_ = 0;
    std::unique_ptr<process::Child> child_;
};

using Points = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Points of a stored picture painted solid.
void expect_painted(const qorva::testing::PngPixels& image, const Points& points) {
    const std::array<int, 3> fill{0x20, 0x20, 0x20};
    for (const auto& [x, y] : points) EXPECT_EQ(image.rgb(x, y), fill) << x << "," << y;
}

// Points of a stored picture left as the stand-in drew them.
void expect_as_shown(const qorva::testing::PngPixels& image, const Points& points) {
    for (const auto& [x, y] : points) {
        EXPECT_EQ(image.rgb(x, y), (std::array<int, 3>{int((x * 60) & 0xff), int((y * 120) & 0xff), 200})) << x << "," << y;
    }
}

class AgentLoopOnAndroid : public chapters::testing::ChapterFixture, public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(temp / "project");
        fs::create_directories(temp / "work" / "tmp");
        fs::create_directories(temp / "home");
        product = add_product((temp / "project").string());
        exec("UPDATE project SET project_type = 'android', access_url = '', document_language = 'en' WHERE id = ?", {product.id});
        write_outline(product, {node(1, std::nullopt, 0, "Home", "home", 1), node(2, std::nullopt, 1, "Notes", "module", 1),
                                node(3, 2, 0, "Sign in", "feature", 2), node(4, 3, 0, "Sign in with e-mail", "scenario", 3)});
        provider.wait_for_steps(60s);
        // The user's own adb server may run on the shared port; this test must not start one there.
        shared_server_before = shared_adb_server_runs();
        // The test's adb server is started here, before anything asks it: a
        // port free when chosen may be taken by another test before adb binds
        // it, and a first `adb connect` then talks to that program until its
        // time-out, with nothing said.
        for (int attempt = 1;; ++attempt) {
            adb_env = {{"ANDROID_ADB_SERVER_PORT", std::to_string(free_adb_port())},
                       {"ADB_LOCAL_TRANSPORT_MAX_PORT", "5553"},
                       {"ANDROID_ADB_LOG_PATH", (temp / "adb.log").string()},
                       {"HOME", (temp / "home").string()}};
            const auto started = adb({"start-server"});
            if (started.exit.ok()) break;
            adb({"kill-server"});
            ASSERT_LT(attempt, 3) << "the test's adb server did not start on three ports: " << started.err;
        }
    }

    void TearDown() override {
        adb({"kill-server"});
        if (device) device->stop();
        EXPECT_TRUE(qorva::testing::wait_until([&] { return processes_naming("tcp:" + adb_env["ANDROID_ADB_SERVER_PORT"]).empty(); },
                                               10s))
            << "the test's adb server is still running";
        if (!shared_server_before) {
            EXPECT_FALSE(shared_adb_server_runs()) << "an adb server was started on the shared port";
        }
    }

    process::Result adb(std::vector<std::string> args) {
        process::Options options;
        options.argv = {"adb"};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        for (const auto& variable : adb_env) options.env_set.push_back(variable);
        options.timeout = 30s;
        return process::run(std::move(options));
    }

    std::pair<int, json> call(const std::string& method, const std::string& path, const json& body = nullptr) {
        return qorva::testing::api_call(port, method, path, body);
    }

    void tool(const std::string& call_id, const std::string& name, const json& arguments) {
        provider.script_responses_mcp_call(call_id, "qorva", name, arguments);
    }

    static json act(const std::string& id, const std::string& action, const std::string& strategy, const std::string& target,
                    std::optional<std::string> value, const std::string& description) {
        json arguments{{"requestId", id}, {"irScenarioId", "4"}, {"irStepIndex", 1}, {"action", action},
                       {"locator", {{"strategy", strategy}, {"value", target}}}, {"description", description}};
        if (value) arguments["value"] = *value;
        return arguments;
    }

    // The agent writes the scenario's chapter with the picture `token` under
    // `alt` and the feature's chapter, and finishes; the run must complete.
    void write_chapters_and_finish(const std::string& alt, const std::string& token) {
        tool("call_write_scenario", "qorva_write_document",
             {{"nodeId", 4}, {"markdown", "# Sign in with e-mail\n\n![" + alt + "](" + token + ")\n"}, {"usedScreenshots", {token}}});
        tool("call_write_feature", "qorva_write_document", {{"nodeId", 3}, {"markdown", "# Sign in\n\nSign in with your e-mail.\n"}});
        const json answer{{"summary", "Signed in"}, {"documentSaved", true},
                          {"scenarios", json::array({{{"scenarioId", "4"}, {"status", "succeeded"}}})}};
        tool("call_finish", "qorva_finish", answer);
        json final_answer = answer;
        final_answer["remainingGaps"] = json::array();
        provider.script_responses_message(final_answer.dump());

        const json live = qorva::testing::wait_for_settled_exploration(port);
        ASSERT_EQ(live["status"], "completed") << live.dump() << server->stderr_text();
    }

    std::string tool_output(const std::string& call_id) {
        return qorva::testing::wait_for_tool_output(port, [&] { return provider.requests(); }, call_id);
    }

    // The stand-in phone (with `device_args`) connected to the test's adb
    // server, and the server that runs the agent against it.
    void start_on(const std::vector<std::string>& device_args) {
        device = std::make_unique<StandInDevice>(temp / "device.json", device_args);
        const auto connected = adb({"connect", device->serial()});
        ASSERT_NE(connected.out.find("connected to"), std::string::npos) << connected.out << connected.err;
        server = qorva::testing::start_agent_run_server(temp.path(), 0, mark, provider.base_url("/v1"), adb_env);
        ASSERT_TRUE(server);
        port = server->port();
    }

    // The evidence a screenshot tool call answered with, and the token a chapter names it by.
    bool shot_of(const std::string& call_id, std::uint64_t& evidence, std::string& token) {
        const std::string shot = tool_output(call_id);
        const auto number = number_after(shot, "qorva-shot-");
        EXPECT_TRUE(number) << shot << server->stderr_text();
        if (!number) return false;
        evidence = *number;
        token = "qorva-shot-" + std::to_string(evidence);
        return true;
    }

    // The picture `token` as the scenario's chapter stores it.
    fs::path stored_picture(const std::string& token) { return paths(product).root / "chapters" / ("4.assets/" + token + ".png"); }

    void expect_stored_redacted(std::uint64_t evidence) {
        auto connection = state.db->acquire();
        db::Statement statement(*connection, "SELECT redacted FROM evidence_asset WHERE id = ?");
        statement.bind_all({static_cast<std::int64_t>(evidence)});
        ASSERT_TRUE(statement.step());
        EXPECT_EQ(statement.column_int64(0), 1) << "the picture is stored as redacted";
    }

    // Ends the session and the adb server, waits for every process of the
    // run to end, stops the stand-in and answers what reached it.
    json stop_and_read_device_log() {
        EXPECT_EQ(call("POST", "/explore/session/stop").first, 200);
        adb({"kill-server"});
        EXPECT_TRUE(qorva::testing::wait_until([&] { return marked_processes(mark, server->pid()).empty(); }, 60s))
            << marked_processes(mark, server->pid()).front();
        device->stop();
        return json::parse(qorva::testing::read_text_file(temp / "device.json"));
    }

    qorva::testing::FakeLlmProvider provider;
    std::map<std::string, std::string> adb_env;
    bool shared_server_before = false;
    std::unique_ptr<StandInDevice> device;
    unsigned short port = 0;
    std::string mark = "agent-android-" + temp.path().filename().string();
    std::unique_ptr<qorva::testing::ServerProcess> server;
    db::ProductRow product;
};

TEST_F(AgentLoopOnAndroid, TheAgentSignsInOnTheDeviceAndLeavesAChapterWithItsScreenshot) {
    ASSERT_FALSE(real_codex().empty()) << "run the build's test-tools step first";
    ASSERT_NO_FATAL_FAILURE(start_on({}));

    // The device is listed for the product.
    const auto devices = call("GET", "/products/" + std::to_string(product.id) + "/mobile/devices");
    ASSERT_EQ(devices.first, 200) << devices.second.dump();
    EXPECT_EQ(devices.second["items"],
              json::array({{{"id", device->serial()}, {"name", "Pixel 7"}, {"platform", "android"}, {"kind", "network"}, {"booted", true}}}));

    // A package to install first.
    const fs::path apk = temp / "notes.apk";
    qorva::testing::write_text_file(apk, std::string("PK\x03\x04", 4) + std::string(4096, 'x'));

    tool("call_observe", "qorva_observe", json::object());
    tool("call_email", "qorva_act", act("fill-email", "fill", "id", "email", "ann@example.com", "Enter the e-mail"));
    tool("call_click", "qorva_act", act("click-sign-in", "click", "text", "Sign in", std::nullopt, "Sign in"));
    const auto started = call("POST", "/explore/session",
                              {{"productId", product.id}, {"nodeId", 3}, {"generationMode", "auto"}, {"deviceKind", "mobile"},
                               {"mobile", {{"platform", "android"}, {"deviceId", device->serial()}, {"appId", "com.example.notes"},
                                           {"appPath", apk.string()}}}});
    ASSERT_EQ(started.first, 200) << started.second.dump();

    const std::string observed = tool_output("call_observe");
    EXPECT_NE(observed.find("Sign in"), std::string::npos) << observed;
    const std::string clicked = tool_output("call_click");
    const auto sequence = number_after(clicked, "sequence");
    EXPECT_TRUE(sequence) << clicked;
    tool("call_verify", "qorva_verify",
         {{"sequence", sequence.value_or(0)}, {"assertionStatus", "passed"}, {"scenarioDecision", "succeeded"}});
    tool("call_shot", "qorva_screenshot", {{"scenarioId", "4"}, {"description", "The notes after signing in"}});
    std::uint64_t evidence = 0;
    std::string token;
    ASSERT_TRUE(shot_of("call_shot", evidence, token));
    ASSERT_NO_FATAL_FAILURE(write_chapters_and_finish("My notes", token));

    // The scenario's draft holds the device's picture beside its chapter.
    const auto scenario = chapter(product, 4);
    ASSERT_TRUE(scenario && scenario->draft_id);
    const auto draft = docs_store::load_draft(docs_store::drafts_dir(state.data_root), product.id, *scenario->draft_id);
    ASSERT_TRUE(draft);
    const std::string asset = "4.assets/" + token + ".png";
    EXPECT_EQ(draft->markdown, "# Sign in with e-mail\n\n![My notes](" + asset + ")\n");
    const fs::path picture = paths(product).root / "chapters" / asset;
    ASSERT_TRUE(fs::is_regular_file(picture));
    const auto image = qorva::testing::decode_png(qorva::testing::read_text_file(picture));
    EXPECT_EQ(image.width, 4u);  // the stand-in's screen
    EXPECT_EQ(image.height, 2u);

    // Nothing of the run is left once the session has ended, the adb server
    // aside, which the runner leaves as a user's machine shares it.
    // What reached the device: the package, the launch, the typed e-mail and the tap on "Sign in".
    const json log = stop_and_read_device_log();
    std::vector<std::string> kinds;
    std::string typed;
    for (const auto& entry : log) {
        kinds.push_back(entry["kind"]);
        if (entry["kind"] == "text") typed += entry["text"].get<std::string>();
        if (entry["kind"] == "tap") {
            EXPECT_TRUE(entry["x"].get<int>() >= 40 && entry["x"].get<int>() <= 1040) << entry.dump();
        }
    }
    const auto has = [&](const char* kind) { return std::find(kinds.begin(), kinds.end(), kind) != kinds.end(); };
    for (const char* kind : {"install", "launch", "tap", "text", "dump", "screencap"}) EXPECT_TRUE(has(kind)) << kind;
    EXPECT_EQ(typed, "ann@example.com");
    device.reset();
}

// Every file below `root` whose bytes hold `text`.
std::vector<fs::path> files_holding(const fs::path& root, const std::string& text, const fs::path& except) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied)) {
        if (!entry.is_regular_file() || entry.path() == except) continue;
        if (qorva::testing::read_text_file(entry.path()).find(text) != std::string::npos) found.push_back(entry.path());
    }
    return found;
}

// What the run left anywhere the writer or the model can read: every
// model request the system wrote (the model's own calls aside), every file
// below the test's folder but the stand-in's log, and the server's log.
void expect_nowhere(const std::string& text, qorva::testing::FakeLlmProvider& provider, qorva::testing::ServerProcess& server,
                    const fs::path& root) {
    for (const auto& request : provider.requests()) {
        const auto body = json::parse(request["body"].get<std::string>(), nullptr, false);
        if (!body.is_object() || !body.contains("input")) continue;
        for (const auto& item : body["input"]) {
            if (item.value("type", "") == "function_call") continue;
            EXPECT_EQ(item.dump().find(text), std::string::npos) << text << " in " << item.dump();
        }
        EXPECT_EQ(body.value("instructions", "").find(text), std::string::npos) << text;
    }
    EXPECT_EQ(server.stderr_text().find(text), std::string::npos) << text << " in the server's log";
    EXPECT_EQ(files_holding(root, text, root / "device.json"), std::vector<fs::path>{}) << text;
}

// A real app's sign-in screen: the password typed into its field, the
// app's own "show password" eye opened, the screen observed and
// photographed. The password is the product's stored credential too. It
// reaches no model request that the system wrote (tool results, prompts),
// no database row, log, agent history file or picture: the picture of the
// sign-in screen is stored with the field's bounds painted solid.
TEST_F(AgentLoopOnAndroid, AShownPasswordLeavesNoTraceAndTheSignInScreenIsPhotographedMasked) {
    ASSERT_FALSE(real_codex().empty()) << "run the build's test-tools step first";
    const std::string password = "Tr0ub4dor-x9";
    ASSERT_NO_FATAL_FAILURE(start_on({"--screen", "eyeSignIn", "--size", "1080x2400"}));
    const auto saved = call("PUT", "/products/" + std::to_string(product.id) + "/credential",
                            {{"username", "ann@example.com"}, {"secret", password}});
    ASSERT_EQ(saved.first, 200) << saved.second.dump();

    tool("call_email", "qorva_act", act("fill-email", "fill", "id", "email", "ann@example.com", "Enter the e-mail"));
    tool("call_password", "qorva_act", act("fill-password", "fill", "id", "password", password, "Enter the password"));
    tool("call_eye", "qorva_act", act("click-eye", "click", "text", "Show password", std::nullopt, "Show the password"));
    tool("call_observe", "qorva_observe", json::object());
    tool("call_sign_in_shot", "qorva_screenshot", {{"scenarioId", "4"}, {"description", "The sign-in screen"}});
    const auto started = call("POST", "/explore/session",
                              {{"productId", product.id}, {"nodeId", 3}, {"generationMode", "auto"}, {"deviceKind", "mobile"},
                               {"mobile", {{"platform", "android"}, {"deviceId", device->serial()}, {"appId", "com.example.notes"}}}});
    ASSERT_EQ(started.first, 200) << started.second.dump();

    const std::string observed = tool_output("call_observe");
    EXPECT_NE(observed.find("Hide password"), std::string::npos) << "the eye was opened: " << observed;
    // Neither the shown password nor the views of other classes flagged as passwords come through.
    for (const std::string& secret : {password, std::string("4711-2207"), std::string("token-b7c1"), std::string("recovery-9931")}) {
        EXPECT_EQ(observed.find(secret), std::string::npos) << secret << ": " << observed;
    }
    std::uint64_t evidence = 0;
    std::string token;
    ASSERT_TRUE(shot_of("call_sign_in_shot", evidence, token));
    // A link laid out below the screen's edge, in no list: the dispatch fails, nothing is tapped.
    tool("call_terms", "qorva_act", act("open-terms", "click", "text", "Terms of use", std::nullopt, "Open the terms"));
    const std::string terms = tool_output("call_terms");
    EXPECT_NE(terms.find("outside the screen"), std::string::npos) << terms;
    tool("call_click", "qorva_act", act("click-sign-in", "click", "text", "Sign in", std::nullopt, "Sign in"));
    const std::string clicked = tool_output("call_click");
    const auto sequence = number_after(clicked, "sequence");
    EXPECT_TRUE(sequence) << clicked;
    // The list of notes: each text-less row on the screen is an element named by its texts.
    tool("call_notes", "qorva_observe", json::object());
    const std::string notes = tool_output("call_notes");
    for (int n = 1; n <= 11; ++n) {
        const std::string name = "Note " + std::to_string(n) + ", Dec " + std::to_string(n);
        EXPECT_NE(notes.find(name), std::string::npos) << name << ": " << notes;
    }
    EXPECT_EQ(notes.find("Note 12"), std::string::npos) << "the row below the screen's edge is no element";
    // The help page is a WebView with Chinese labels; its button is tapped by its label.
    tool("call_help", "qorva_act", act("open-help", "click", "text", "Help", std::nullopt, "Open the help"));
    tool("call_help_page", "qorva_observe", json::object());
    const std::string help = tool_output("call_help_page");
    for (const char* label : {"帮助中心", "联系我们", "搜索"}) EXPECT_NE(help.find(label), std::string::npos) << label << ": " << help;
    tool("call_contact", "qorva_act", act("contact", "click", "text", "联系我们", std::nullopt, "Contact us"));
    EXPECT_NE(tool_output("call_contact").find("sequence"), std::string::npos);
    tool("call_verify", "qorva_verify",
         {{"sequence", sequence.value_or(0)}, {"assertionStatus", "passed"}, {"scenarioDecision", "succeeded"}});
    ASSERT_NO_FATAL_FAILURE(write_chapters_and_finish("Sign in", token));

    // The sign-in screen's picture is the chapter's, with the password field painted solid.
    const auto scenario = chapter(product, 4);
    ASSERT_TRUE(scenario && scenario->draft_id);
    const fs::path picture = stored_picture(token);
    ASSERT_TRUE(fs::is_regular_file(picture));
    const auto image = qorva::testing::decode_png(qorva::testing::read_text_file(picture));
    ASSERT_EQ(image.width, 1080u);
    ASSERT_EQ(image.height, 2400u);
    // The password field, the PIN (a TextView) and the token (a plain View).
    expect_painted(image, {{40, 320}, {470, 370}, {899, 419}, {500, 640}, {500, 740}});
    // The e-mail field and the eye are left as the device showed them.
    expect_as_shown(image, {{470, 250}, {980, 370}});
    expect_stored_redacted(evidence);

    // The password was typed through the shell's input, then the eye opened and "Sign in" tapped.
    const json log = stop_and_read_device_log();
    std::string typed;
    std::vector<json> taps;
    for (const auto& entry : log) {
        if (entry["kind"] == "text") {
            typed += entry["text"].get<std::string>();
            EXPECT_EQ(entry["via"], "stdin") << entry.dump();
        }
        if (entry["kind"] == "tap") taps.push_back(entry);
    }
    EXPECT_EQ(typed, "ann@example.com" + password);
    ASSERT_FALSE(taps.empty());
    const auto contact = taps.back();
    EXPECT_TRUE(contact["x"].get<int>() >= 40 && contact["x"].get<int>() <= 540 && contact["y"].get<int>() >= 360 &&
                contact["y"].get<int>() <= 460)
        << contact.dump();
    for (const auto& tap : taps) EXPECT_LT(tap["y"].get<int>(), 2400) << "a tap beyond the screen: " << tap.dump();
    device.reset();
    // No request the system wrote to the model holds the password (only the
    // model's own calls, what it typed, do), and nothing on disk: database,
    // logs, the agent's history, pictures.
    expect_nowhere(password, provider, *server, temp.path());
}

// The delivery status an act tool's output tells the agent (its JSON may come escaped in the tool's text).
std::string delivery_status_in(const std::string& output) {
    const auto at = output.find("deliveryStatus");
    if (at == std::string::npos) return {};
    std::string rest;
    for (const char c : output.substr(at + std::string_view("deliveryStatus").size(), 40)) {
        if (c != '\\') rest += c;
    }
    const auto open = rest.find('"', rest.find(':'));
    const auto close = open == std::string::npos ? open : rest.find('"', open + 1);
    return close == std::string::npos ? std::string() : rest.substr(open + 1, close - open - 1);
}


// A PIN pad: a custom view flagged as a password whose child TextViews show
// each digit entered. The agent taps the keys, observes and photographs
// the pad: no digit of the pad, nor the name a row would be given from
// them, reaches the model, a row, a log or a history file, and the stored
// picture has the pad painted solid.
TEST_F(AgentLoopOnAndroid, APinPadsDigitsLeaveNoTraceAndThePadIsPhotographedMasked) {
    ASSERT_FALSE(real_codex().empty()) << "run the build's test-tools step first";
    ASSERT_NO_FATAL_FAILURE(start_on({"--screen", "pin", "--size", "1080x2400", "--after-pin", "home"}));

    int n = 0;
    for (const char* key : {"4", "7", "1", "9"}) {
        const std::string id = "key-" + std::to_string(++n);
        tool("call_" + id, "qorva_act", act(id, "click", "text", key, std::nullopt, "Press a key of the PIN"));
    }
    tool("call_observe", "qorva_observe", json::object());
    tool("call_pin_shot", "qorva_screenshot", {{"scenarioId", "4"}, {"description", "The PIN pad"}});
    const auto started = call("POST", "/explore/session",
                              {{"productId", product.id}, {"nodeId", 3}, {"generationMode", "auto"}, {"deviceKind", "mobile"},
                               {"mobile", {{"platform", "android"}, {"deviceId", device->serial()}, {"appId", "com.example.notes"}}}});
    ASSERT_EQ(started.first, 200) << started.second.dump();

    const std::string observed = tool_output("call_observe");
    EXPECT_NE(observed.find("Enter your PIN"), std::string::npos) << observed;
    for (const char* leak : {"4, 7, 1, 9", "4 | 7 | 1 | 9", "4, 7", "4 | 7"}) {
        EXPECT_EQ(observed.find(leak), std::string::npos) << leak << ": " << observed;
    }
    std::uint64_t evidence = 0;
    std::string token;
    ASSERT_TRUE(shot_of("call_pin_shot", evidence, token));
    tool("call_unlock", "qorva_act", act("unlock", "click", "text", "Unlock", std::nullopt, "Unlock"));
    const std::string unlocked = tool_output("call_unlock");
    const auto sequence = number_after(unlocked, "sequence");
    EXPECT_TRUE(sequence) << unlocked;
    tool("call_verify", "qorva_verify",
         {{"sequence", sequence.value_or(0)}, {"assertionStatus", "passed"}, {"scenarioDecision", "succeeded"}});
    ASSERT_NO_FATAL_FAILURE(write_chapters_and_finish("The PIN pad", token));

    // The pad [40,400][1040,600] and its digits are painted on the stored picture; the title and the keys are not.
    const fs::path picture = stored_picture(token);
    ASSERT_TRUE(fs::is_regular_file(picture));
    const auto image = qorva::testing::decode_png(qorva::testing::read_text_file(picture));
    ASSERT_EQ(image.width, 1080u);
    ASSERT_EQ(image.height, 2400u);
    expect_painted(image, {{40, 400}, {160, 500}, {640, 500}, {1039, 599}});
    expect_as_shown(image, {{500, 250}, {200, 900}});

    const json log = stop_and_read_device_log();
    int taps = 0;
    for (const auto& entry : log) taps += entry["kind"] == "tap" ? 1 : 0;
    EXPECT_EQ(taps, 5) << "four keys and Unlock";
    device.reset();
    for (const std::string leak : {"4, 7, 1, 9", "4 | 7 | 1 | 9"}) expect_nowhere(leak, provider, *server, temp.path());
}

// A sign-in code sent in a notification: the agent keeps it in the shared
// cache under "otp" (a one-time code's name, so a known secret from then on)
// and types it into the code field. The code reaches no model request that
// the system wrote, no row, log, agent history file or picture: the
// notification and the field are painted on the stored picture, the plain
// text beside them is not.
TEST_F(AgentLoopOnAndroid, AOneTimeCodeFromANotificationTypedIntoItsFieldLeavesNoTrace) {
    ASSERT_FALSE(real_codex().empty()) << "run the build's test-tools step first";
    const std::string code = "482913";
    ASSERT_NO_FATAL_FAILURE(start_on({"--screen", "codeSignIn", "--size", "1080x2400"}));

    tool("call_keep_code", "qorva_cache", {{"action", "put"}, {"key", "otp"}, {"value", code}});
    tool("call_code", "qorva_act", act("fill-code", "fill", "id", "otp", code, "Enter the sign-in code"));
    tool("call_observe", "qorva_observe", json::object());
    tool("call_code_shot", "qorva_screenshot", {{"scenarioId", "4"}, {"description", "The code screen"}});
    const auto started = call("POST", "/explore/session",
                              {{"productId", product.id}, {"nodeId", 3}, {"generationMode", "auto"}, {"deviceKind", "mobile"},
                               {"mobile", {{"platform", "android"}, {"deviceId", device->serial()}, {"appId", "com.example.notes"}}}});
    ASSERT_EQ(started.first, 200) << started.second.dump();

    const std::string observed = tool_output("call_observe");
    EXPECT_NE(observed.find("Enter the code we sent you"), std::string::npos) << observed;
    EXPECT_EQ(observed.find(code), std::string::npos) << observed;
    std::uint64_t evidence = 0;
    std::string token;
    ASSERT_TRUE(shot_of("call_code_shot", evidence, token));
    tool("call_verify_code", "qorva_act", act("verify-code", "click", "text", "Verify", std::nullopt, "Verify the code"));
    const std::string verified = tool_output("call_verify_code");
    const auto sequence = number_after(verified, "sequence");
    EXPECT_TRUE(sequence) << verified;
    tool("call_verify", "qorva_verify",
         {{"sequence", sequence.value_or(0)}, {"assertionStatus", "passed"}, {"scenarioDecision", "succeeded"}});
    ASSERT_NO_FATAL_FAILURE(write_chapters_and_finish("The code screen", token));

    // The notification [40,30][1040,150] and the field [40,500][1040,620] are
    // painted; the line above the field and the button are as shown.
    const fs::path picture = stored_picture(token);
    ASSERT_TRUE(fs::is_regular_file(picture));
    const auto image = qorva::testing::decode_png(qorva::testing::read_text_file(picture));
    ASSERT_EQ(image.width, 1080u);
    ASSERT_EQ(image.height, 2400u);
    expect_painted(image, {{40, 30}, {500, 90}, {40, 500}, {500, 560}, {1039, 619}});
    expect_as_shown(image, {{500, 350}, {300, 750}});

    const json log = stop_and_read_device_log();
    std::string typed;
    for (const auto& entry : log) {
        if (entry["kind"] == "text") typed += entry["text"].get<std::string>();
    }
    EXPECT_EQ(typed, code);
    device.reset();
    expect_nowhere(code, provider, *server, temp.path());
}

// A phone turned to landscape, whose `wm size` tells its natural portrait
// size: its sign-in screen has the password field, the eye and the button
// where the portrait screen has no room. A text that cannot be typed is
// told to the agent as not typed; the password typed and shown by the eye
// is in no request, row, log, history file or picture, and "Sign in" is
// tapped where it is. The password is no stored credential: the runner's
// answer that the field is secure is all the server learns it from.
TEST_F(AgentLoopOnAndroid, ALandscapeSignInIsReachedAndItsShownPasswordPhotographedMasked) {
    ASSERT_FALSE(real_codex().empty()) << "run the build's test-tools step first";
    const std::string password = "Tr0ub4dor-x9";
    ASSERT_NO_FATAL_FAILURE(start_on({"--screen", "turnedSignIn", "--size", "1080x2400", "--rotation", "1"}));
    // No credential is stored: the server learns the password only from the runner's answer that the field was secure.

    tool("call_chinese", "qorva_act", act("fill-chinese", "fill", "id", "email", "笔记", "Enter a Chinese text"));
    tool("call_email", "qorva_act", act("fill-email", "fill", "id", "email", "ann@example.com", "Enter the e-mail"));
    tool("call_password", "qorva_act", act("fill-password", "fill", "id", "password", password, "Enter the password"));
    tool("call_eye", "qorva_act", act("click-eye", "click", "text", "Show password", std::nullopt, "Show the password"));
    tool("call_observe", "qorva_observe", json::object());
    tool("call_shot", "qorva_screenshot", {{"scenarioId", "4"}, {"description", "The sign-in screen in landscape"}});
    const auto started = call("POST", "/explore/session",
                              {{"productId", product.id}, {"nodeId", 3}, {"generationMode", "auto"}, {"deviceKind", "mobile"},
                               {"mobile", {{"platform", "android"}, {"deviceId", device->serial()}, {"appId", "com.example.notes"}}}});
    ASSERT_EQ(started.first, 200) << started.second.dump();

    const std::string chinese = tool_output("call_chinese");
    EXPECT_EQ(delivery_status_in(chinese), "failed") << chinese;
    EXPECT_NE(chinese.find("nothing was typed"), std::string::npos) << chinese;
    EXPECT_NE(tool_output("call_eye").find("sequence"), std::string::npos);
    const std::string observed = tool_output("call_observe");
    EXPECT_NE(observed.find("Hide password"), std::string::npos) << "the eye was opened: " << observed;
    EXPECT_EQ(observed.find(password), std::string::npos) << observed;
    std::uint64_t evidence = 0;
    std::string token;
    ASSERT_TRUE(shot_of("call_shot", evidence, token));
    tool("call_click", "qorva_act", act("click-sign-in", "click", "text", "Sign in", std::nullopt, "Sign in"));
    const std::string clicked = tool_output("call_click");
    EXPECT_EQ(clicked.find("outside the screen"), std::string::npos) << clicked;
    const auto sequence = number_after(clicked, "sequence");
    EXPECT_TRUE(sequence) << clicked;
    tool("call_verify", "qorva_verify",
         {{"sequence", sequence.value_or(0)}, {"assertionStatus", "passed"}, {"scenarioDecision", "succeeded"}});
    ASSERT_NO_FATAL_FAILURE(write_chapters_and_finish("Sign in", token));

    // The picture is the landscape screen's, the shown password [1320,756][2160,864] painted solid.
    const fs::path picture = stored_picture(token);
    ASSERT_TRUE(fs::is_regular_file(picture));
    const auto image = qorva::testing::decode_png(qorva::testing::read_text_file(picture));
    ASSERT_EQ(image.width, 2400u);
    ASSERT_EQ(image.height, 1080u);
    expect_painted(image, {{1320, 756}, {1740, 810}, {2159, 863}});
    // The e-mail field and the button are left as the device showed them.
    expect_as_shown(image, {{600, 160}, {1600, 970}});
    expect_stored_redacted(evidence);

    const json log = stop_and_read_device_log();
    std::string typed;
    std::vector<json> taps;
    for (const auto& entry : log) {
        if (entry["kind"] == "text") typed += entry["text"].get<std::string>();
        if (entry["kind"] == "tap") taps.push_back(entry);
    }
    EXPECT_EQ(typed, "ann@example.com" + password) << "nothing of the Chinese text was typed";
    ASSERT_FALSE(taps.empty());
    // "Sign in" lies at [1320,918][1920,1026], right of where a portrait screen ends.
    const auto sign_in = taps.back();
    EXPECT_TRUE(sign_in["x"].get<int>() >= 1320 && sign_in["x"].get<int>() <= 1920 && sign_in["y"].get<int>() >= 918 &&
                sign_in["y"].get<int>() <= 1026)
        << sign_in.dump();
    device.reset();
    expect_nowhere(password, provider, *server, temp.path());
}

}  // namespace
}  // namespace qorva::exploration
