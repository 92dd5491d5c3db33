// The codex runner of a refresh batch against a scripted agent: its checks,
// the progress it follows and reports, the row's cancel flag, the silence
// limit, and a failed exit that reads as a billing refusal.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "config/config.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"
#include "support/test_app.hpp"
#include "db/pool.hpp"
#include "db/row.hpp"
#include "services/models/model_configs.hpp"
#include "services/screenshot_refresh/agent.hpp"
#include "services/screenshot_refresh/refresh_job.hpp"
#include "services/screenshot_refresh/service.hpp"
#include "support/test_support.hpp"

namespace qorva::screenshot_refresh {
namespace {

namespace fs = std::filesystem;
using qorva::testing::read_text_file;
using qorva::testing::TempDir;
using qorva::testing::write_text_file;

// Each test runs the real codex runner against a small shell script that stands in for the agent.
// The constructor stores a default model, a product and the running job row "job-1", and fills
// `request` to match them. A test then writes the script with agent(), runs the runner, and checks
// the outcome together with what the run left in the job row and the process table.
class RefreshAgent : public ::testing::Test {
protected:
    RefreshAgent() {
        state = qorva::testing::test_app_state(
            dir, {.database = "qorva.db", .configure = [&](AppConfig& config) { config.workdir = dir.path(); }});
        put_feature_state(state, std::make_shared<RefreshService>());
        ModelInput model;
        model.name = "Agent";
        model.provider = "openai";
        model.model = "agent-1";
        model.base_url = "http://127.0.0.1:9/v1";
        model.api_key = "sk-test";
        model.model_type = "multimodal";
        model.use_multimodal = true;
        model.is_default = true;
        create_model_config(state, model);

        write_text_file(docs / "chapters/1.md", "# A\n");
        db::ProductRow product;
        product.name = product.title = "Acme";
        product.document_language = "en";
        product.docs_path = docs.string();
        product.project_type = "web";
        product.created_at = product.updated_at = "2026-01-01T00:00:00.000Z";
        auto product_change = db::RowChange<db::ProductRow>::all_set(product);
        // The key column is taken out of the change so that the database assigns the product id,
        // which insert_row hands back. The job row below keeps all its columns, because its id
        // "job-1" is chosen here and used by the request and the tests.
        product_change.take(db::ProductRow::table().key().name);
        auto connection = state.db->acquire();
        const auto product_id = std::get<std::int64_t>(db::insert_row(*connection, product_change));
        db::ScreenshotRefreshJobRow row;
        row.id = "job-1";
        row.product_id = product_id;
        row.target_language = "en";
        row.status = "running";
        row.stage = "preparing";
        row.created_at = row.updated_at = "2026-01-01T00:00:00.000Z";
        db::insert_row(*connection, db::RowChange<db::ScreenshotRefreshJobRow>::all_set(row));

        request.job_id = "job-1";
        request.docs_root = docs;
        request.work_folder = refresh_work_dir(docs, "job-1");
        request.progress_file = request.work_folder / kProgressFileName;
        request.report_file = request.work_folder / kReportFileName;
        // This run covers two images of a job of four, with two done by earlier runs. Progress is
        // therefore counted against the whole job, not against this run's list.
        request.images = {{"chapters/1.assets/a.png", "chapters/1.md"}, {"chapters/1.assets/b.png", "chapters/1.md"}};
        request.total_images = 4;
        request.completed_images = 2;
        request.total_documents = 1;
        // The script writes its progress file into this folder and does not create it, so it must
        // exist before the run.
        fs::create_directories(request.work_folder);
    }

    // The agent's pid file appears whole (written aside, then renamed) once
    // it has read its prompt.
    void agent(const std::string& steps) {
        const auto pid_file = (dir.path() / "pid.txt").string();
        // cat reads standard input to its end, so the steps start after the whole prompt has
        // arrived. $$ is the shell's own process id, and P hands the steps the path of the
        // progress file.
        write_text_file(script, "#!/bin/sh\ncat > /dev/null\necho $$ > '" + pid_file + ".part'\nmv '" + pid_file +
                                    ".part' '" + pid_file + "'\n" + "P='" + request.progress_file.string() + "'\n" +
                                    steps);
        fs::permissions(script, fs::perms::owner_all);
    }
    // Call this once the script has written its pid file: std::stoi throws on text that does not
    // start with a number.
    pid_t agent_pid() { return std::stoi(read_text_file(dir.path() / "pid.txt")); }

    // Runs `act` on another thread once the agent runs (bounded: after
    // 30 s it acts anyway, so the run ends, and `agent_seen` stays false).
    std::jthread once_the_agent_runs(std::function<void()> act) {
        // The thread uses the fixture through `this`. A jthread joins when it is destroyed, so it
        // cannot outlive the test body that holds it.
        return std::jthread([this, act = std::move(act)] {
            agent_seen = qorva::testing::wait_until([&] { return fs::exists(dir.path() / "pid.txt"); },
                                                    std::chrono::seconds(30));
            act();
        });
    }

    // Members are initialised in this order: docs and script are built from dir, and codex_path
    // from script, so moving one above its source would read an object that does not exist yet.
    TempDir dir;
    fs::path docs = dir.path() / "docs";
    fs::path script = dir.path() / "codex.sh";
    qorva::testing::EnvGuard codex_path{"QORVA_CODEX_PATH", script.string()};
    AppState state;
    RefreshAgentRequest request;
    std::atomic<bool> agent_seen = false;
};

TEST_F(RefreshAgent, FollowsTheProgressFileAndReportsTheCurrentImage) {
    // Six writes 0.1 s apart keep the script busy for about 0.6 s, longer than the 400 ms silence
    // limit below. The run can end as `exited` only if changes to the progress file count as signs
    // of life; `n` makes each text differ from the last.
    agent("for i in 1 2 3 4 5 6; do\n"
          "  printf '{\"currentItem\":\"chapters/1.assets/b.png\",\"activity\":\" Working \",\"processed\":1,"
          "\"totalDocuments\":1,\"processedDocuments\":1,\"n\":'$i'}' > \"$P\"\n  sleep 0.1\ndone\n"
          "echo out; echo err >&2\n");
    CodexRefreshAgentRunner runner({std::chrono::milliseconds(50), std::chrono::hours(1), std::chrono::milliseconds(400)});
    const auto outcome = runner.run(state, request);
    EXPECT_EQ(outcome.kind, RefreshAgentOutcome::Kind::exited);
    EXPECT_TRUE(outcome.success);
    EXPECT_EQ(outcome.stdout_text, "out\n");
    EXPECT_EQ(outcome.stderr_text, "err\n");
    const auto row = *load_refresh_job_row(state, "job-1");
    EXPECT_EQ(row.stage, "replacing");
    // The image and the trimmed activity are joined by a middle dot, spelled here as its two UTF-8
    // bytes.
    EXPECT_EQ(row.current_item, std::optional<std::string>("chapters/1.assets/b.png \xC2\xB7 Working"));
    // The file's `processed` of 1 is added to the request's completed_images of 2, out of
    // total_images of 4.
    EXPECT_EQ(row.progress, 70) << "10 + 80 x (1 + 2) / 4";
    EXPECT_EQ(row.processed_documents, 1);
}

TEST_F(RefreshAgent, SilenceEndsTheAgentAsTimedOut) {
    agent("sleep 30\n");
    // The last duration is the silence limit. The script prints nothing and leaves the progress
    // file alone, so 400 ms are enough to end it.
    CodexRefreshAgentRunner runner({std::chrono::milliseconds(50), std::chrono::hours(1), std::chrono::milliseconds(400)});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(runner.run(state, request).kind, RefreshAgentOutcome::Kind::timed_out);
    // The script would sleep for 30 s, so a return within 10 s shows that the runner did not wait
    // for it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_TRUE(qorva::testing::ends_within(agent_pid()));
    EXPECT_FALSE(refresh_service(state).agent_running("job-1"));
}

TEST_F(RefreshAgent, TheRowsCancelFlagEndsTheAgent) {
    agent("sleep 30\n");
    // The flag is set through a connection of its own while run() blocks this thread, so the
    // runner has to notice it by reading the row again.
    auto cancel = once_the_agent_runs([&] {
        auto connection = state.db->acquire();
        connection->execute("UPDATE screenshot_refresh_job SET cancel_requested = 1 WHERE id = 'job-1'");
    });
    // With a silence limit of one hour, the cancel flag is what ends this run and not a timeout.
    CodexRefreshAgentRunner runner({std::chrono::milliseconds(50), std::chrono::hours(1), std::chrono::hours(1)});
    // Starting from `exited` makes the check on the kind fail if run() throws before assigning it.
    RefreshAgentOutcome::Kind kind = RefreshAgentOutcome::Kind::exited;
    EXPECT_NO_THROW(kind = runner.run(state, request).kind);
    cancel.join();
    // This stops the test before agent_pid() reads a pid file that was not written.
    ASSERT_TRUE(agent_seen) << "the agent never started";
    EXPECT_EQ(kind, RefreshAgentOutcome::Kind::cancelled);
    EXPECT_TRUE(qorva::testing::ends_within(agent_pid()));
}

// Aborting the tasks makes run() throw kRefreshInterrupted instead of returning an outcome, which
// keeps a shutdown apart from a cancel asked for in the row.
TEST_F(RefreshAgent, ShutDownEndsTheAgentAndLeavesTheJobToRecovery) {
    agent("sleep 30\n");
    auto shut_down = once_the_agent_runs([&] { state.tasks->abort_all(); });
    CodexRefreshAgentRunner runner({std::chrono::milliseconds(50), std::chrono::hours(1), std::chrono::hours(1)});
    std::string code;
    EXPECT_NO_THROW(code = qorva::testing::error_code_of([&] { runner.run(state, request); }));
    shut_down.join();
    ASSERT_TRUE(agent_seen) << "the agent never started";
    EXPECT_EQ(code, kRefreshInterrupted);
    EXPECT_TRUE(qorva::testing::ends_within(agent_pid()));
}

TEST_F(RefreshAgent, RefusalsBeforeAndAfterTheAgent) {
    CodexRefreshAgentRunner runner;
    agent("echo working\necho 'insufficient_quota: You exceeded your current quota'\nexit 2\n");
    // The refusal is recognised on the last line of standard output, after an ordinary line, and
    // is thrown as an error instead of being returned as a failed outcome.
    EXPECT_EQ(qorva::testing::error_code_of([&] { runner.run(state, request); }), "model.billingRequired");
    agent("echo 'insufficient_quota: You exceeded your current quota'\nexit 0\n");
    EXPECT_TRUE(runner.run(state, request).success) << "the same line with a clean exit is no refusal";
    state.codex_enabled = false;
    EXPECT_EQ(qorva::testing::error_code_of([&] { runner.run(state, request); }), "screenshotRefresh.codexDisabled");
    // Codex is switched on again so that the next run gets as far as the check of the docs folder.
    state.codex_enabled = true;
    request.docs_root = dir.path() / "missing";
    EXPECT_EQ(qorva::testing::error_code_of([&] { runner.run(state, request); }), "screenshotRefresh.docsMissing");
}

}  // namespace
}  // namespace qorva::screenshot_refresh
