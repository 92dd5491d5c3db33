// Screenshot refresh jobs through the real server on loopback, with a
// scripted agent named by QORVA_CODEX_PATH: it records its arguments,
// environment and prompt, then does what each case needs in the docs tree.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "db/migration/migration.hpp"
#include "db/pool.hpp"
#include "db/product.hpp"
#include "db/screenshot_refresh_job.hpp"
#include "db/row.hpp"
#include "fakes/fake_llm_provider_client.hpp"
#include "support/server_process.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using qorva::testing::process_alive;
using qorva::testing::read_text_file;
using qorva::testing::TempDir;
using qorva::testing::wait_until;
using qorva::testing::write_text_file;

// Both paths are relative to the docs root, so one string serves as a file name below `docs`, as
// the image key in reports and as a path in the agent's shell, which runs in that folder.
constexpr const char* kLogin = "chapters/1.assets/login.png";
constexpr const char* kChart = "chapters/1.assets/chart.png";

struct Reply {
    int status = 0;
    std::string body;
    // Parses with exceptions turned off: a body that is not JSON gives a discarded value instead
    // of a throw from the parser.
    json value() const { return json::parse(body, nullptr, false); }
};

// Each test gets its own folder, database, product and server. The steps set with `agent_case`
// decide what the scripted agent does, `start` posts the job, and `wait_for_end` returns the view
// that the checks read.
class RefreshHttp : public ::testing::Test {
protected:
    // The order matters: the docs and the agent script come first, then the migrated database with
    // the product's row, then the server on that database, and last the model, which is added
    // through the server's own API.
    void SetUp() override {
        write_text_file(docs / "README.md", "# Acme\n");
        // The chapter has to mention both images, because starting a job deletes images in a
        // chapter's asset folder that no chapter mentions.
        write_text_file(docs / "chapters/1.md", "# Intro\n![login](1.assets/login.png)\n![chart](1.assets/chart.png)\n");
        write_text_file(docs / kLogin, "original login");
        write_text_file(docs / kChart, "original chart");
        // A well-formed report outside the docs tree. If the server followed a link to it, the
        // marker would come back as the reason of a failed item, which is what the link test
        // searches for.
        write_text_file(dir.path() / "outside/report.json",
                        R"({"items":[{"image":"chapters/1.assets/login.png","status":"failed","reason":"SECRET-OUTSIDE"}]})");
        write_text_file(dir.path() / "outside/secret.png", "SECRET-OUTSIDE");
        // The script redirects its output into this folder and does not create it, so it must
        // exist before the first run.
        fs::create_directories(record);
        // The agent: records what it was given, then runs the case's steps in the docs root.
        write_text_file(agent, "#!/bin/sh\nR='" + record.string() + "'\n"
                               "printf '%s\\n' \"$@\" > \"$R/argv.txt\"\nenv > \"$R/env.txt\"\npwd > \"$R/cwd.txt\"\n"
                               "cat > \"$R/stdin.txt\"\necho $$ > \"$R/pid.txt\"\n"
                               "WORK=$(ls -d .screenshot-refresh-tmp/*/ | head -n 1)\n"
                               ". '" + (dir.path() / "case.sh").string() + "'\n");
        fs::permissions(agent, fs::perms::owner_all);
        fs::create_directories(dir.path() / "data");
        auto pool = db::connect_database(dir.path() / "data/qorva.sqlite");
        db::apply_pending_migrations(*pool);
        product = add_product(docs);
        start_server();
        // The key given here must reach the agent as QORVA_MODEL_API_KEY; the happy path looks for
        // this same text in the recorded environment.
        const json model = {{"name", "Agent model"}, {"provider", "openai"}, {"model", "test-model"},
                            {"baseUrl", model_base_url}, {"apiKey", "sk-test-key"},
                            {"modelType", "multimodal"}, {"useMultimodal", true}, {"disabled", false},
                            {"isDefault", true}};
        ASSERT_EQ(http("POST", "/api/v1/models", model.dump()).status, 201);
    }

    // Writes the row straight into the database over a pool of its own, so it works while the
    // server runs and while it is stopped. The docs folder need not exist.
    std::int64_t add_product(const fs::path& docs_root) {
        auto pool = db::connect_database(dir.path() / "data/qorva.sqlite");
        db::ProductRow row;
        row.name = row.title = "Acme";
        row.document_language = "en";
        row.document_theme = "light";
        row.docs_path = docs_root.string();
        row.project_type = "web";
        row.access_url = "http://127.0.0.1:9/";
        row.created_at = row.updated_at = "2026-01-01T00:00:00.000Z";
        auto change = db::RowChange<db::ProductRow>::all_set(row);
        // The key is taken out of the change so that the row goes in without an id set here; the
        // insert then returns the id it was given.
        change.take(db::ProductRow::table().key().name);
        auto connection = pool->acquire();
        return std::get<std::int64_t>(db::insert_row(*connection, change));
    }

    // Kills what a test may have left asleep. The recorded numbers are the agent's shell and, in
    // the cancel test, its background child. The result of the kill is ignored, so a process that
    // has already ended does no harm. This runs before the members are destroyed, while the record
    // folder still exists.
    void TearDown() override {
        for (const auto* name : {"pid.txt", "child.txt"}) {
            const auto file = record / name;
            if (fs::exists(file)) ::kill(std::stoi(read_text_file(file)), SIGKILL);
        }
    }

    // Builds the environment from the members as they are now, so a test can change
    // `codex_program` or `server_path` and call this again. A restarted server gets the same
    // folder and database, which is how the tests on interrupted jobs find their rows again.
    void start_server() {
        // The agent's home folder must lie outside the temporary folder for its sandbox helper.
        fs::create_directories(dir.path() / "server/tmp");
        // The marker at the end has no use to the server. It is there so that the happy path can
        // prove that the server's own environment is not handed on to the agent.
        std::map<std::string, std::string> env{{"PATH", server_path},
                                               {"TMPDIR", (dir.path() / "server/tmp").string()},
                                               {"QORVA_DATABASE_PATH", (dir.path() / "data/qorva.sqlite").string()},
                                               {"QORVA_CODEX_PATH", codex_program.string()},
                                               {"QORVA_SECRET_KEY", "0123456789abcdef0123456789abcdef"},
                                               {"QORVA_TEST_MARKER", "must-not-reach-the-agent"}};
        server = std::make_unique<qorva::testing::ServerProcess>(dir.path() / "server", 0, env);
        ASSERT_TRUE(server->wait_until_serving()) << server->stderr_text();
    }

    // Declares JSON when there is a body and sends no content type otherwise. Tests that need a
    // different or a missing type call `http_exchange` themselves. The port is asked of the
    // current server, since a restart replaces that object.
    Reply http(const std::string& method, const std::string& target, const std::string& body = "") {
        std::vector<std::string> headers;
        if (!body.empty()) headers.push_back("Content-Type: application/json");
        const auto reply = qorva::testing::http_exchange(server->port(), method, target, body, headers);
        return {reply.status, reply.body};
    }
    std::string jobs() const { return "/api/v1/products/" + std::to_string(product) + "/screenshot-refreshes"; }

    // For starts that must be accepted. The check does not stop the test, so the parsed body is
    // returned even after a refusal; tests that expect a refusal post through `http` instead.
    json start(const std::string& body = R"({"targetLanguage":"en"})") {
        const auto reply = http("POST", jobs(), body);
        EXPECT_EQ(reply.status, 202) << reply.body << server->stderr_text();
        return reply.value();
    }

    // The ended job once its task has merged the final report and removed its work folder.
    json wait_for_end(const std::string& job_id) {
        // First wait for a final status. The status alone is not enough, because the work folder
        // can still be there at that moment.
        wait_until([&] {
            const auto status = http("GET", jobs() + "/" + job_id).value().value("status", "");
            return status == "succeeded" || status == "failed" || status == "cancelled";
        });
        wait_until([&] { return !fs::exists(docs / ".screenshot-refresh-tmp" / job_id); });
        // Asked again after both waits, since a view read during the first one could miss what the
        // task stored later.
        return http("GET", jobs() + "/" + job_id).value();
    }

    // The job's raw report as its row holds it.
    std::optional<std::string> stored_raw_report(const std::string& job_id) {
        // Reads the row because the API withholds a refused report: its `rawReport` is null while
        // the row still has the text. A missing row throws here instead of passing as an empty
        // report.
        auto pool = db::connect_database(dir.path() / "data/qorva.sqlite");
        auto connection = pool->acquire();
        return db::find_row<db::ScreenshotRefreshJobRow>(*connection, db::DbValue{job_id}).value().raw_report;
    }

    // Replaces the file that the agent script sources, so it must be called before the start that
    // should use it. The steps run inside the agent's own shell: they can use `$R` and `$WORK`,
    // `exit 3` becomes the agent's exit code, and `exec` keeps its process id.
    void agent_case(const std::string& steps) { write_text_file(dir.path() / "case.sh", steps); }

    // Must stay the first member, because the paths below are built from it. Members are destroyed
    // in reverse order, so the server goes before its folder does.
    TempDir dir;
    fs::path docs = dir.path() / "project/qorva-docs";
    fs::path record = dir.path() / "record";
    fs::path agent = dir.path() / "codex.sh";
    // What the server is told to run. It is separate from `agent` so that a test can name a
    // missing program or the real one and leave the script alone.
    fs::path codex_program = agent;
    std::string server_path = "/usr/local/bin:/usr/bin:/bin";
    // The scripted agent makes no model call, so nothing needs to listen here. The fixture for the
    // real agent puts the fake provider's address in its place.
    std::string model_base_url = "http://127.0.0.1:9/v1";
    std::int64_t product = 0;
    std::unique_ptr<qorva::testing::ServerProcess> server;
};

// The statuses are deliberately loose words: "Done" has to be counted as replaced and "skip" as
// skipped. The second item also leaves out the chapter and the method, which must not make the
// report invalid.
const std::string kReport =
    R"({"items":[{"image":"chapters/1.assets/login.png","chapter":"chapters/1.md","status":"Done","method":"mock"},)"
    R"({"image":"chapters/1.assets/chart.png","status":"skip","reason":"Not a UI screenshot"}]})";

TEST_F(RefreshHttp, HappyPathReplacesOneImageAndKeepsTheOther) {
    // The agent changes the image, then writes its progress and its report, and ends with exit
    // code 0. The quoted heredoc marker keeps the shell from expanding anything in the JSON.
    agent_case("printf 'new login' > " + std::string(kLogin) + "\n"
               "printf '%s' '{\"currentItem\":\"" + kLogin + "\",\"processed\":1,\"items\":[]}' > \"$WORK/progress.json\"\n"
               "cat > \"$WORK/screenshot-refresh-report.json\" <<'EOF'\n" + kReport + "\nEOF\n");
    // This is the answer to the POST itself, so it shows the queued state however fast the agent
    // finishes.
    const auto job = start();
    EXPECT_TRUE(job["id"].get<std::string>().starts_with("screenshot-refresh-"));
    EXPECT_EQ(job["status"], "queued");
    // The queued job as inserted: nothing done yet, no report.
    EXPECT_EQ(job["progress"], 0) << job.dump();
    EXPECT_EQ(job["report"], nullptr) << job.dump();
    const auto view = wait_for_end(job["id"]);
    EXPECT_EQ(view["status"], "succeeded") << view.dump();
    EXPECT_EQ(view["errorCode"], nullptr);
    EXPECT_EQ(view["progress"], 100);
    const auto& summary = view["report"]["summary"];
    // "Done" for the login image gives one replaced, "skip" for the chart gives one skipped, and
    // together they make the total of 2.
    EXPECT_EQ(summary["replaced"], 1);
    EXPECT_EQ(summary["skipped"], 1);
    EXPECT_EQ(summary["total"], 2);
    EXPECT_EQ(read_text_file(docs / kLogin), "new login");
    EXPECT_EQ(read_text_file(docs / kChart), "original chart");
    // The backup covers the skipped image too and is still there after a success; a later start
    // needs it to restore the originals.
    const auto backup = docs / ".screenshot-refresh-backup" / view["id"].get<std::string>();
    EXPECT_EQ(read_text_file(backup / kLogin), "original login");
    EXPECT_EQ(read_text_file(backup / kChart), "original chart");
    EXPECT_FALSE(fs::exists(docs / ".screenshot-refresh-tmp" / view["id"].get<std::string>()));

    const auto argv = read_text_file(record / "argv.txt");
    // The script prints one argument per line, so this text fixes the order as well as the values.
    // The closing dash tells the agent to read its prompt from standard input, which the script
    // saves as stdin.txt.
    const std::string expected_head = "exec\n--sandbox\nworkspace-write\n--color\nnever\n-C\n" + docs.string() +
                                      "\n--skip-git-repo-check\n--ephemeral\n--json\n-c\notel.exporter=\"none\"\n-c\n"
                                      "sandbox_workspace_write.network_access=true\n-\n";
    EXPECT_TRUE(argv.starts_with(expected_head)) << argv;
    const auto env = read_text_file(record / "env.txt");
    // The line break belongs to the search: without it a longer path with the same beginning would
    // match as well.
    EXPECT_NE(env.find("CODEX_HOME=" + (dir.path() / "server/data/harness").string() + "\n"), std::string::npos)
        << env;
    // The server was started with both variables, so their absence shows that the agent's
    // environment is filtered and not simply inherited.
    EXPECT_EQ(env.find("QORVA_SECRET_KEY"), std::string::npos);
    EXPECT_EQ(env.find("QORVA_TEST_MARKER"), std::string::npos);
    EXPECT_NE(env.find("QORVA_MODEL_API_KEY=sk-test-key"), std::string::npos);
    const auto prompt = read_text_file(record / "stdin.txt");
    // The prompt names the image together with the chapter that mentions it, which the server must
    // have found by reading the Markdown.
    EXPECT_NE(prompt.find("- `chapters/1.assets/chart.png` (chapter: `chapters/1.md`)"), std::string::npos);
}

// The agent's exit decides the status together with the report, and a valid report decides whether
// its changes to images stay. With no usable report, the originals come back.
TEST_F(RefreshHttp, AgentOutcomesSettleTheJob) {
    // Opens a quoted heredoc, so the shell leaves the JSON as it is. Whoever appends a report must
    // close it with EOF on a line of its own.
    const std::string write_report = "cat > \"$WORK/screenshot-refresh-report.json\" <<'EOF'\n";
    struct Case {
        const char* name;
        std::string steps;
        const char* status;
        // Empty when the job must end without an error code, which the API shows as null.
        std::optional<std::string> code;
        // Whether the API shows the agent's report. This is separate from whether the row holds
        // it.
        bool raw_report;
        const char* login_after;
    };
    // The order carries meaning, since the cases share one product. The first leaves "new login"
    // on disk, and the second expects "original login" afterwards, which holds because a new start
    // first restores the ended job's originals. In the last case the report claims a replacement
    // that did not happen, and the job still succeeds.
    const std::vector<Case> cases = {
        {"failed exit with a valid report keeps the replacement",
         "printf 'new login' > " + std::string(kLogin) + "\n" + write_report + kReport + "\nEOF\necho crashed >&2\nexit 3\n",
         "failed", "screenshotRefresh.codexFailed", true, "new login"},
        {"billing refusal without a report",
         "printf 'half' > " + std::string(kLogin) +
             "\necho 'insufficient_quota: You exceeded your current quota' >&2\nexit 1\n",
         "failed", "model.billingRequired", false, "original login"},
        {"a report that is not JSON is not shown",
         "printf 'half' > " + std::string(kLogin) + "\necho 'not json' > \"$WORK/screenshot-refresh-report.json\"\n",
         "failed", "screenshotRefresh.reportInvalid", false, "original login"},
        {"a report naming a path outside",
         write_report + R"({"items":[{"image":"../outside/secret.png","status":"replaced"}]})" + "\nEOF\n", "failed",
         "screenshotRefresh.reportInvalid", false, "original login"},
        {"replaced but unchanged", write_report + kReport + "\nEOF\n", "succeeded", std::nullopt, true,
         "original login"},
    };
    // Each round waits for its job to end before the next one starts; a start while a job is
    // active would be refused.
    for (const auto& c : cases) {
        agent_case(c.steps);
        const auto view = wait_for_end(start()["id"]);
        EXPECT_EQ(view["status"], c.status) << c.name << ": " << view.dump();
        EXPECT_EQ(view["errorCode"], c.code ? json(*c.code) : json(nullptr)) << c.name;
        EXPECT_EQ(!view["rawReport"].is_null(), c.raw_report) << c.name;
        // A refused report stays in the row as the agent wrote it.
        if (c.code == "screenshotRefresh.reportInvalid") {
            EXPECT_TRUE(stored_raw_report(view["id"])) << c.name;
        }
        EXPECT_EQ(read_text_file(docs / kLogin), c.login_after) << c.name;
        EXPECT_EQ(read_text_file(docs / kChart), "original chart") << c.name;
    }
}

// An exit code of 0 does not make a success: without a report the job fails, and the half-written
// image is put back from the backup.
TEST_F(RefreshHttp, NoReportRestoresOriginalsAndLeavesTheJobResumable) {
    agent_case("printf 'half done' > " + std::string(kLogin) + "\nexit 0\n");
    const auto view = wait_for_end(start()["id"]);
    EXPECT_EQ(view["status"], "failed");
    EXPECT_EQ(view["errorCode"], "screenshotRefresh.reportMissing");
    EXPECT_EQ(view["rawReport"], nullptr);
    // Restoring the images does not close the job; it can still be taken up again.
    EXPECT_EQ(view["resumable"], true);
    EXPECT_EQ(read_text_file(docs / kLogin), "original login");
    for (const auto& item : view["report"]["items"]) {
        EXPECT_EQ(item["reason"], "No valid report was produced, so the original image was restored for manual correction.");
    }
}

// The agent swaps both its report and an image for links to files outside the docs tree. The
// report link counts as no report, and the image link is replaced by the original.
TEST_F(RefreshHttp, LinksPlantedByTheAgentLeakNothingAndImagesStayRegularFiles) {
    agent_case("ln -sf '" + (dir.path() / "outside/report.json").string() + "' \"$WORK/screenshot-refresh-report.json\"\n"
               "rm -f " + kLogin + "\nln -s '" + (dir.path() / "outside/secret.png").string() + "' " + kLogin + "\n");
    const auto id = start()["id"].get<std::string>();
    const auto view = wait_for_end(id);
    EXPECT_EQ(view["status"], "failed");
    EXPECT_EQ(view["errorCode"], "screenshotRefresh.reportMissing");
    // Both routes return the job's view, so the text from outside must be absent from each.
    for (const auto& body : {http("GET", jobs() + "/" + id).body, http("GET", jobs() + "/latest").body}) {
        EXPECT_EQ(body.find("SECRET-OUTSIDE"), std::string::npos) << body;
    }
    // `symlink_status` looks at the entry itself. Reading the text alone would not do, because a
    // read follows links.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(docs / kLogin)));
    EXPECT_EQ(read_text_file(docs / kLogin), "original login");
    // Had the restore written through the link, this file would now hold the original login image.
    EXPECT_EQ(read_text_file(dir.path() / "outside/secret.png"), "SECRET-OUTSIDE");
}

// The process id in the work folder comes from the agent and may name any process, so the server
// must not send signals on its word.
TEST_F(RefreshHttp, APlantedPidFileSignalsNothing) {
    // A process of the test's own that sleeps longer than the test should take. If the exec fails,
    // `_exit` ends the child without running the rest of the test in it.
    const pid_t bystander = ::fork();
    if (bystander == 0) {
        ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The steps stay in place for the second start as well, so the file is planted in both jobs.
    agent_case("echo " + std::to_string(bystander) + " > \"$WORK/codex.pid\"\n");
    wait_for_end(start()["id"]);
    // A new start restores the ended job and looks for its leftover agent.
    const auto next = start();
    wait_for_end(next["id"]);
    // Checked after two whole jobs and the restore between them, so it covers the end of a job as
    // well as the start of the next.
    EXPECT_TRUE(process_alive(bystander));
    ::kill(bystander, SIGKILL);
    ::waitpid(bystander, nullptr, 0);
}

// The agent's shell waits on a background child. Ending the shell alone would leave the child
// asleep, so both process ids are recorded and both must be gone.
TEST_F(RefreshHttp, CancelEndsTheAgentsWholeGroup) {
    agent_case("sleep 300 &\necho $! > \"$R/child.txt\"\n"
               "printf '%s' '{\"currentItem\":\"" + std::string(kLogin) +
               "\",\"activity\":\"Starting\",\"items\":[]}' > \"$WORK/progress.json\"\nwait\n");
    const auto id = start()["id"].get<std::string>();
    // Both files must be there before the cancel, or there would be no process ids to check.
    ASSERT_TRUE(wait_until([&] { return fs::exists(record / "child.txt") && fs::exists(record / "pid.txt"); }));
    // The stage changes once the server has taken in the agent's progress file, so the cancel hits
    // a job in the middle of its work and not one still being set up.
    ASSERT_TRUE(wait_until([&] { return http("GET", jobs() + "/" + id).value()["stage"] == "replacing"; }));
    const pid_t agent_pid = std::stoi(read_text_file(record / "pid.txt"));
    const pid_t child = std::stoi(read_text_file(record / "child.txt"));
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(http("DELETE", jobs() + "/" + id).status, 200);
    // The child would sleep for 300 seconds, so an end within 3 must come from the cancel.
    EXPECT_TRUE(wait_until([&] { return !process_alive(agent_pid) && !process_alive(child); },
                           std::chrono::seconds(3)));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3));
    const auto view = wait_for_end(id);
    EXPECT_EQ(view["status"], "cancelled");
    EXPECT_EQ(view["errorCode"], "screenshotRefresh.cancelled");
}

TEST_F(RefreshHttp, KilledServerLeavesAResumableJobAndTheResumeGetsOnlyPendingImages) {
    // One of the two images is done and noted in the progress file. `exec` then turns the shell
    // into the sleeper, so the number in pid.txt is that of the process that has to die later.
    agent_case("printf 'new login' > " + std::string(kLogin) + "\n"
               "printf '%s' '{\"processed\":1,\"items\":[{\"image\":\"" + kLogin +
               "\",\"status\":\"replaced\",\"method\":\"mock\"}]}' > \"$WORK/progress.json\"\n"
               "exec sleep 300\n");
    const auto id = start()["id"].get<std::string>();
    // Wait until the server has merged the progress. The later checks rely on this finished image
    // being known after the restart.
    ASSERT_TRUE(wait_until([&] {
        const auto report = http("GET", jobs() + "/" + id).value()["report"];
        return report.is_object() && report["summary"].value("replaced", 0) == 1;
    }));
    // SIGKILL leaves the server no time to stop its agent, so the agent's end must not depend on
    // the server's shutdown code.
    server->signal(SIGKILL);
    server->wait_exit();
    const pid_t orphan = std::stoi(read_text_file(record / "pid.txt"));
    EXPECT_TRUE(wait_until([&] { return !process_alive(orphan); }, std::chrono::seconds(5)))
        << "the agent does not outlive the server";
    start_server();

    auto view = http("GET", jobs() + "/" + id).value();
    EXPECT_EQ(view["status"], "failed");
    EXPECT_EQ(view["errorCode"], "screenshotRefresh.interrupted");
    EXPECT_EQ(view["resumable"], true);
    // One finished image out of two gives 50. The killed server had no chance to settle this; the
    // view comes from the restarted one.
    EXPECT_EQ(view["progress"], 50);
    EXPECT_EQ(read_text_file(docs / kLogin), "new login") << "the work done stays";

    // The second agent handles and reports the chart alone, so the login result can come from
    // nowhere but the first run.
    agent_case("printf 'new chart' > " + std::string(kChart) + "\n"
               "printf '%s' '{\"items\":[{\"image\":\"" + kChart + "\",\"status\":\"replaced\",\"method\":\"mock\"}]}' "
               "> \"$WORK/screenshot-refresh-report.json\"\n");
    const auto resumed = start(R"({"targetLanguage":"en","resume":true})");
    // A resume continues the same job under its old id and starts from the 50 already reached, not
    // from 0.
    EXPECT_EQ(resumed["id"], id);
    EXPECT_EQ(resumed["status"], "queued");
    EXPECT_EQ(resumed["progress"], 50);
    view = wait_for_end(id);
    EXPECT_EQ(view["status"], "succeeded") << view.dump();
    // One replacement from before the kill and one from the resumed run: the new report is merged
    // into the old one and does not replace it.
    EXPECT_EQ(view["report"]["summary"]["replaced"], 2);
    // The script overwrites stdin.txt on every run, so this is the prompt of the resumed run.
    const auto prompt = read_text_file(record / "stdin.txt");
    EXPECT_NE(prompt.find(std::string("`") + kChart + "`"), std::string::npos);
    EXPECT_EQ(prompt.find(std::string("`") + kLogin + "`"), std::string::npos) << "a finished image is not handed again";
}

// Requests go out through `http_exchange` because the rows choose their own headers; the helper
// would add a JSON type to the row that must lack one.
TEST_F(RefreshHttp, RouteInputsAndRefusals) {
    struct Case {
        const char* method;
        std::string target;
        std::string body;
        std::vector<std::string> headers;
        int status;
        // Null where the status alone is checked.
        const char* code;
    };
    // A value of the wrong type ("yes" for a boolean) gives 422, while a string that is no
    // accepted language code ("EN" in capitals) gives 400 with a code of its own.
    const std::vector<Case> cases = {
        {"POST", jobs(), R"({"resume":"yes"})", {"Content-Type: application/json"}, 422, nullptr},
        {"POST", jobs(), R"({"targetLanguage":"EN"})", {"Content-Type: application/json"}, 400,
         "screenshotRefresh.targetLanguageInvalid"},
        {"POST", jobs(), "{}", {}, 415, nullptr},
        {"POST", "/api/v1/products/999/screenshot-refreshes", "{}", {"Content-Type: application/json"}, 404,
         "product.notFound"},
        {"GET", jobs() + "/latest", "", {}, 200, nullptr},
        {"GET", jobs() + "/screenshot-refresh-none", "", {}, 404, "screenshotRefresh.notFound"},
        {"DELETE", jobs() + "/screenshot-refresh-none", "", {}, 404, "screenshotRefresh.notFound"},
    };
    for (const auto& c : cases) {
        const auto reply = qorva::testing::http_exchange(server->port(), c.method, c.target, c.body, c.headers);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target << " " << c.body << ": " << reply.body;
        if (c.code) {
            EXPECT_EQ(json::parse(reply.body, nullptr, false).value("code", ""), c.code) << reply.body;
        }
    }
    // Null with status 200 means the product has no job, so this also shows that the refused posts
    // above queued nothing.
    EXPECT_EQ(http("GET", jobs() + "/latest").body, "null");
}

// The order is visible through an image that exists just in the old backup: the restore brings it
// back into the docs, and the clean-up then deletes it because no chapter mentions it. With the
// steps the other way round it would stay.
TEST_F(RefreshHttp, ANewJobRestoresTheEndedJobBeforeItCleansUp) {
    // Ends without a report, so the job fails and keeps its backup folder for the file planted
    // below.
    agent_case("printf 'half' > " + std::string(kLogin) + "\nexit 0\n");
    const auto ended = start()["id"].get<std::string>();
    wait_for_end(ended);
    // An original the ended job kept that no chapter mentions any more.
    write_text_file(docs / ".screenshot-refresh-backup" / ended / "chapters/1.assets/orphan.png", "orphan");
    agent_case("cat > \"$WORK/screenshot-refresh-report.json\" <<'EOF'\n" + kReport + "\nEOF\n");
    const auto started = start();
    // The start's report holds what the clean-up removed, nothing else yet.
    ASSERT_TRUE(started["report"].is_object()) << started.dump();
    ASSERT_EQ(started["report"]["items"].size(), 1u) << started.dump();
    EXPECT_EQ(started["report"]["items"][0]["image"], "chapters/1.assets/orphan.png");
    EXPECT_EQ(started["report"]["items"][0]["status"], "deleted");
    const auto view = wait_for_end(started["id"]);
    EXPECT_FALSE(fs::exists(docs / "chapters/1.assets/orphan.png")) << "restored, then cleaned up";
    // The ended job's backup has served its purpose once it is restored, so the new start removes
    // it.
    EXPECT_FALSE(fs::exists(docs / ".screenshot-refresh-backup" / ended));
    bool listed = false;
    for (const auto& item : view["report"]["items"]) {
        // The deletion was noted before the agent ran. It must survive the merge with the agent's
        // report, which does not mention this image.
        if (item["image"] == "chapters/1.assets/orphan.png") listed = item["status"] == "deleted";
    }
    EXPECT_TRUE(listed) << view.dump();
}

// Stops the server and writes rows as a crash would leave them: a queued job, a running job whose
// product is deleted, and a running job that is itself deleted. Start-up must fail the first two
// and leave the third as it is.
TEST_F(RefreshHttp, StartUpRecoveryFailsLeftoverJobsWithoutTouchingDeletedRows) {
    server->signal(SIGTERM);
    server->wait_exit();
    const auto gone_product = add_product(dir.path() / "gone/qorva-docs");
    const auto other_product = add_product(dir.path() / "other/qorva-docs");
    {
        // The block ends the use of this pool and connection before the server starts on the same
        // database file.
        auto pool = db::connect_database(dir.path() / "data/qorva.sqlite");
        auto connection = pool->acquire();
        // Progress 37 is an odd value on purpose: if start-up recounted or reset it, the check
        // below would notice.
        const auto job = [&](const std::string& id, std::int64_t owner, const std::string& status, bool deleted) {
            db::ScreenshotRefreshJobRow row;
            row.id = id;
            row.product_id = owner;
            row.target_language = "en";
            row.status = status;
            row.stage = "replacing";
            row.progress = 37;
            row.deleted = deleted;
            row.created_at = row.updated_at = "2026-01-01T00:00:00.000Z";
            db::insert_row(*connection, db::RowChange<db::ScreenshotRefreshJobRow>::all_set(row));
        };
        job("screenshot-refresh-queued", product, "queued", false);
        job("screenshot-refresh-gone", gone_product, "running", false);
        job("screenshot-refresh-deleted", other_product, "running", true);
        // Marked as deleted after its job was inserted, so a running job now belongs to a product
        // that is gone.
        connection->execute("UPDATE project SET deleted = 1 WHERE id = ?", {gone_product});
    }
    // Gives the queued job a work folder but no backup folder. Recovery must remove the first and
    // cope without the second.
    write_text_file(docs / ".screenshot-refresh-tmp/screenshot-refresh-queued/progress.json", "{}");
    start_server();

    const auto queued = http("GET", jobs() + "/screenshot-refresh-queued").value();
    EXPECT_EQ(queued["status"], "failed");
    // The stage has to follow the status; the row said "replacing" before the restart.
    EXPECT_EQ(queued["stage"], "failed");
    EXPECT_EQ(queued["errorCode"], "screenshotRefresh.interrupted");
    EXPECT_EQ(queued["progress"], 37) << "no backup folder: nothing recounted";
    EXPECT_FALSE(fs::exists(docs / ".screenshot-refresh-tmp/screenshot-refresh-queued"));
    const auto gone = http("GET", "/api/v1/products/" + std::to_string(gone_product) +
                                      "/screenshot-refreshes/screenshot-refresh-gone").value();
    // The job of a deleted product is settled too and can still be read through that product's
    // route.
    EXPECT_EQ(gone["errorCode"], "screenshotRefresh.interrupted");
    // The deleted job is looked up in the database, since the check is about its stored row. Its
    // status must be the one inserted above.
    auto pool = db::connect_database(dir.path() / "data/qorva.sqlite");
    auto connection = pool->acquire();
    const auto deleted = db::find_row<db::ScreenshotRefreshJobRow>(*connection, db::DbValue{"screenshot-refresh-deleted"});
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->status, "running");
}

TEST_F(RefreshHttp, StartRefusals) {
    // The one image here is mentioned by no chapter. The clean-up removes it first, which leaves
    // nothing to refresh.
    const auto orphan_docs = dir.path() / "orphan/qorva-docs";
    write_text_file(orphan_docs / "chapters/1.md", "# No pictures\n");
    write_text_file(orphan_docs / "chapters/1.assets/unused.png", "x");
    // The extra files lie in the top `assets` folder. No chapter mentions them, yet they are not
    // cleaned up and count towards the limit, unlike the unused image in a chapter's folder above.
    const auto crowded_docs = docs;  // the fixture's product, crowded
    // With the fixture's two screenshots: 1001 images.
    for (int i = 0; i < 999; ++i) write_text_file(crowded_docs / ("assets/" + std::to_string(i) + ".png"), "x");
    // Posts for any product and returns the body, which holds a code after a refusal and the job
    // after an accepted start.
    const auto start_for = [&](std::int64_t id) {
        return http("POST", "/api/v1/products/" + std::to_string(id) + "/screenshot-refreshes", "{}").value();
    };
    EXPECT_EQ(start_for(add_product(orphan_docs))["code"], "screenshotRefresh.noImages");
    EXPECT_FALSE(fs::exists(orphan_docs / "chapters/1.assets/unused.png")) << "cleaned before it was counted";
    EXPECT_EQ(start_for(product)["code"], "screenshotRefresh.tooManyImages");
    // Removing one of the 1001 images leaves 1000, the largest number accepted.
    fs::remove(crowded_docs / "assets/998.png");
    // Keeps the job active, so that the second start and the dismissal below both meet a running
    // job.
    agent_case("sleep 300\n");
    const auto crowded = product;
    const auto job = start_for(crowded);
    EXPECT_EQ(job["status"], "queued") << "1000 images are accepted";
    EXPECT_EQ(start_for(crowded)["code"], "screenshotRefresh.alreadyRunning");
    const auto dismiss = http("POST", "/api/v1/products/" + std::to_string(crowded) + "/screenshot-refreshes/" +
                                          job["id"].get<std::string>() + "/dismiss-failures",
                              "{}");
    EXPECT_EQ(dismiss.status, 409);
    EXPECT_EQ(dismiss.value()["code"], "screenshotRefresh.stillRunning");
    // Ends the sleeping agent through the API; the job would otherwise still be running when the
    // test is over.
    EXPECT_EQ(http("DELETE", "/api/v1/products/" + std::to_string(crowded) + "/screenshot-refreshes/" +
                                 job["id"].get<std::string>()).status,
              200);
}

// The refusal must come before the start has any effect. The unused image is the witness for the
// clean-up: an accepted start would have deleted it.
TEST_F(RefreshHttp, ADisabledProductIsRefusedBeforeAnythingIsCleanedOrQueued) {
    write_text_file(docs / "chapters/1.assets/unused.png", "x");
    {
        auto pool = db::connect_database(dir.path() / "data/qorva.sqlite");
        auto connection = pool->acquire();
        // Changed in the database while the server runs, so the server has to read the flag when
        // the start is asked for.
        connection->execute("UPDATE project SET disabled = 1 WHERE id = ?", {product});
    }
    const auto reply = http("POST", jobs(), R"({"targetLanguage":"en"})");
    EXPECT_EQ(reply.status, 400) << reply.body;
    EXPECT_EQ(reply.value()["code"], "screenshotRefresh.productDisabled");
    EXPECT_EQ(http("GET", jobs() + "/latest").body, "null") << "no job was made";
    EXPECT_TRUE(fs::exists(docs / "chapters/1.assets/unused.png")) << "nothing was cleaned up";
    EXPECT_FALSE(fs::exists(docs / ".screenshot-refresh-backup"));
    EXPECT_FALSE(fs::exists(record / "pid.txt")) << "no agent was started";
}

TEST_F(RefreshHttp, AMissingAgentProgramFailsTheJobAndLeavesNothingRunning) {
    // The environment is fixed when the server process starts, so the new program path and search
    // path need a restart to take effect.
    server->signal(SIGTERM);
    server->wait_exit();
    // Neither the named program nor one on the search path exists.
    codex_program = dir.path() / "no-codex-here";
    fs::create_directories(dir.path() / "empty");
    server_path = (dir.path() / "empty").string();
    start_server();
    // If the failed first job still counted as active, the second start would be refused and the
    // check for 202 in `start` would fail.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A second start is accepted: the first job holds nothing active.
        const auto view = wait_for_end(start()["id"]);
        EXPECT_EQ(view["status"], "failed") << view.dump();
        EXPECT_EQ(view["errorCode"], "screenshotRefresh.codexUnavailable") << view.dump();
        EXPECT_EQ(read_text_file(docs / kLogin), "original login");
        EXPECT_EQ(read_text_file(docs / kChart), "original chart");
    }
}

TEST_F(RefreshHttp, DismissFailuresKeepsASortedListAndRefusesRunningJobs) {
    agent_case("cat > \"$WORK/screenshot-refresh-report.json\" <<'EOF'\n"
               R"({"items":[{"image":"chapters/1.assets/login.png","status":"failed","reason":"Login required"},)"
               R"({"image":"chapters/1.assets/chart.png","status":"failed","reason":"Captcha"}]})"
               "\nEOF\n");
    const auto id = start()["id"].get<std::string>();
    const auto ended = wait_for_end(id);
    // Cancelling an ended job is answered with 200 and the job unchanged, as the equal `updatedAt`
    // shows.
    const auto cancel = http("DELETE", jobs() + "/" + id);
    EXPECT_EQ(cancel.status, 200);
    EXPECT_EQ(cancel.value()["updatedAt"], ended["updatedAt"]) << "an ended job is not touched";
    // A real job id under another product's path is not found: the job must belong to the product
    // in the route.
    EXPECT_EQ(http("GET", "/api/v1/products/999/screenshot-refreshes/" + id).value()["code"],
              "screenshotRefresh.notFound");
    const auto target = jobs() + "/" + id + "/dismiss-failures";
    // Dismissals add up over the two requests. Login goes first and chart second, yet the list
    // comes back as chart, login, so the order is by name and not by time.
    auto reply = http("POST", target, json{{"images", {kLogin}}}.dump());
    EXPECT_EQ(reply.value()["report"]["dismissedFailures"], json::array({kLogin}));
    reply = http("POST", target, json{{"images", {kChart}}}.dump());
    EXPECT_EQ(reply.value()["report"]["dismissedFailures"], json::array({kChart, kLogin}));
    // A body must be declared as JSON. A request with no body at all needs no type, as the last
    // check shows.
    const auto plain = qorva::testing::http_exchange(server->port(), "POST", target, "x", {"Content-Type: text/plain"});
    EXPECT_EQ(plain.status, 415);
    EXPECT_EQ(qorva::testing::http_exchange(server->port(), "POST", target).status, 200) << "no body dismisses all";
}

// The real codex agent against the fake model provider, which scripts one
// shell call that replaces an image and writes the agent's two files.
class RefreshRealAgent : public RefreshHttp {
protected:
    // Runs after the base members have their defaults and before `SetUp`, so the server starts
    // with the real program and the model row gets the fake provider's address without a `SetUp`
    // of its own.
    RefreshRealAgent() {
        codex_program = qorva::testing::real_codex();
        model_base_url = provider.base_url("/v1");
    }
    qorva::testing::FakeLlmProvider provider;
};

TEST_F(RefreshRealAgent, ReplacesAnImageThroughTheAgentsShell) {
    // An empty path means that no agent was found. The test then fails with a hint instead of
    // being skipped.
    ASSERT_FALSE(codex_program.empty()) << "the codex agent is not installed: run scripts/install-codex.sh build";
    // Both JSON texts are put between single quotes in the shell command below, so neither may
    // contain an apostrophe.
    const std::string report =
        R"({"items":[{"image":"chapters/1.assets/login.png","status":"replaced","method":"mock"},)"
        R"({"image":"chapters/1.assets/chart.png","status":"skipped","reason":"Not a UI screenshot"}]})";
    const std::string progress =
        R"({"processed":2,"total":2,"items":[{"image":"chapters/1.assets/login.png","status":"replaced"}]})";
    // The steps are joined with `&&`, so a failed one stops those after it. The report is written
    // last: if anything before it goes wrong there is no report, and the job cannot pass as
    // succeeded.
    provider.script_responses_shell_call(
        "call_1", "d=$(ls -d .screenshot-refresh-tmp/*/) && printf 'agent login' > " + std::string(kLogin) +
                      " && printf '%s' '" + progress + "' > \"$d/progress.json\" && printf '%s' '" + report +
                      "' > \"$d/screenshot-refresh-report.json\"");
    // The answer to the agent's second request, after the shell call has returned. A plain message
    // with no further call ends its turn.
    provider.script_responses_message("Backups, progress and report are written.");
    const auto view = wait_for_end(start()["id"]);
    EXPECT_EQ(view["status"], "succeeded") << view.dump();
    EXPECT_EQ(read_text_file(docs / kLogin), "agent login");
    EXPECT_EQ(read_text_file(docs / kChart), "original chart");
    EXPECT_EQ(view["report"]["summary"]["replaced"], 1);
}

}  // namespace
}  // namespace qorva
