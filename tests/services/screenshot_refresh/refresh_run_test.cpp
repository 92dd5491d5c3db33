// The job run against a stand-in runner: every way an agent run can end is
// settled in the job row, the report and the files, and a resumed run hands
// the runner only what is still pending.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "core/app_state.hpp"
#include "core/task_executor.hpp"
#include "realtime/hub.hpp"
#include "support/test_app.hpp"
#include "db/pool.hpp"
#include "db/row.hpp"
#include "services/jobs/task.hpp"
#include "services/screenshot_refresh/batch.hpp"
#include "services/screenshot_refresh/refresh_job.hpp"
#include "services/screenshot_refresh/records.hpp"
#include "services/screenshot_refresh/run.hpp"
#include "services/screenshot_refresh/service.hpp"
#include "support/test_support.hpp"

namespace qorva::screenshot_refresh {
namespace {

namespace fs = std::filesystem;
using qorva::testing::read_text_file;
using qorva::testing::TempDir;
using qorva::testing::write_text_file;

// Images are named by their path from the docs folder in reports and checkpoints, while
// chapters/1.md links the same files relative to itself as 1.assets/login.png.
constexpr const char* kLogin = "chapters/1.assets/login.png";
constexpr const char* kChart = "chapters/1.assets/chart.png";

// Stands in for the real agent: a test sets act to play what the agent does to the files and how
// it ends. act must be set before a run, since calling an empty std::function throws
// std::bad_function_call.
class StandInRunner : public RefreshAgentRunner {
public:
    std::function<RefreshAgentOutcome(const RefreshAgentRequest&)> act;
    std::vector<RefreshAgentRequest> requests;
    RefreshAgentOutcome run(const AppState&, const RefreshAgentRequest& request) override {
        // The request is recorded before act runs, so it is counted even when act throws.
        requests.push_back(request);
        return act(request);
    }
};

// Gives each test its own temporary folder with a database, a docs folder of one chapter showing
// two images, and a product row that points at that folder. With two images, one settled image
// means a progress of 50. Members are built in declaration order, so docs can be derived from dir,
// and destroyed in reverse, so state is gone before dir is.
class RefreshRun : public ::testing::Test {
public:
    RefreshRun() {
        state = qorva::testing::test_app_state(dir, {.database = "qorva.db"});
        put_feature_state(state, std::make_shared<RefreshService>());
        write_text_file(docs / "chapters/1.md", "# A\n![](1.assets/login.png)\n![](1.assets/chart.png)\n");
        write_text_file(docs / kLogin, "old login");
        write_text_file(docs / kChart, "old chart");
        db::ProductRow product;
        product.name = product.title = "Acme";
        product.document_language = "en";
        product.docs_path = docs.string();
        product.project_type = "web";
        product.created_at = product.updated_at = "2026-01-01T00:00:00.000Z";
        auto change = db::RowChange<db::ProductRow>::all_set(product);
        // The key is taken out of the change so that the database assigns the id. insert_row hands
        // the new key back as a variant, and std::get throws if it does not hold an integer.
        change.take(db::ProductRow::table().key().name);
        auto connection = state.db->acquire();
        product_id = std::get<std::int64_t>(db::insert_row(*connection, change));
    }

    // Writes the job row directly instead of going through start_screenshot_refresh, so no task is
    // started and the test decides when and how the job runs. The row has no checkpoint beside it;
    // a test that needs one writes it itself.
    std::string queue_job(const std::string& id) {
        db::ScreenshotRefreshJobRow row;
        row.id = id;
        row.product_id = product_id;
        row.target_language = "en";
        row.status = "queued";
        row.stage = "preparing";
        row.created_at = row.updated_at = "2026-01-01T00:00:00.000Z";
        auto connection = state.db->acquire();
        db::insert_row(*connection, db::RowChange<db::ScreenshotRefreshJobRow>::all_set(row));
        return id;
    }

    // Reads the row from the database on each call, so it shows the state at that moment. The job
    // must exist, as the result is dereferenced unchecked.
    db::ScreenshotRefreshJobRow row(const std::string& id) { return *load_refresh_job_row(state, id); }
    // Needs a job that has stored a report that can be parsed; both optionals are dereferenced
    // unchecked.
    ScreenshotRefreshReport report(const std::string& id) { return *report_from_text(*row(id).report_json); }
    // Returns a reference into r, so the caller has to keep the report in a variable for as long
    // as it uses the item. A missing image throws, which fails the test instead of comparing
    // against an empty item.
    const ScreenshotRefreshItem& item(const ScreenshotRefreshReport& r, const std::string& image) {
        for (const auto& i : r.items) {
            if (i.image == image) return i;
        }
        throw std::runtime_error("no item for " + image);
    }
    void write_report(const RefreshAgentRequest& request, const std::string& text) {
        write_text_file(request.report_file, text);
    }

    TempDir dir;
    fs::path docs = dir.path() / "docs";
    AppState state;
    std::int64_t product_id = 0;
    StandInRunner runner;
};

// The agent changes the login image and then ends without writing a report, so the outcome of each
// image has to be told from the files: changed bytes make login replaced, unchanged bytes leave
// chart pending. One of two images settled gives the progress of 50.
TEST_F(RefreshRun, InterruptedRunsKeepWhatChangedAndLeaveTheRestPending) {
    struct Case {
        const char* name;
        RefreshAgentOutcome::Kind kind;
        const char* status;
        const char* code;
        std::string_view changed_reason;
        std::string_view pending_reason;
    };
    const std::vector<Case> cases = {
        {"timed out", RefreshAgentOutcome::Kind::timed_out, "failed", "screenshotRefresh.timeout",
         kTimedOutChangedReason, kTimedOutReason},
        {"cancelled", RefreshAgentOutcome::Kind::cancelled, "cancelled", "screenshotRefresh.cancelled",
         kCancelledChangedReason, kCancelledReason},
    };
    for (const auto& c : cases) {
        const auto id = queue_job(std::string("job-") + c.name);
        // The case before left "new login" behind. Without this reset the agent would write the
        // bytes already there, and no change could be seen.
        write_text_file(docs / kLogin, "old login");
        write_text_file(docs / kChart, "old chart");
        runner.act = [&](const RefreshAgentRequest&) {
            write_text_file(docs / kLogin, "new login");
            return RefreshAgentOutcome{c.kind, "", "", false};
        };
        run_screenshot_refresh_job(state, id, runner);
        const auto stored = row(id);
        EXPECT_EQ(stored.status, c.status) << c.name;
        // A job that has ended carries its final status as its stage too.
        EXPECT_EQ(stored.stage, c.status) << c.name;
        EXPECT_EQ(stored.error_code, std::optional<std::string>(c.code)) << c.name;
        // No report file was written, so there is no text for the row to keep.
        EXPECT_EQ(stored.raw_report, std::nullopt) << c.name;
        EXPECT_EQ(stored.progress, 50) << c.name;
        const auto r = report(id);
        EXPECT_EQ(item(r, kLogin).status, "replaced") << c.name;
        EXPECT_EQ(item(r, kLogin).reason, c.changed_reason) << c.name;
        EXPECT_EQ(item(r, kChart).status, "pending") << c.name;
        EXPECT_EQ(item(r, kChart).reason, c.pending_reason) << c.name;
        // An agent stopped midway does not have its finished images rolled back, even with no
        // report to vouch for them. The work folder, in contrast, goes as soon as the job is
        // settled.
        EXPECT_EQ(read_text_file(docs / kLogin), "new login");
        EXPECT_FALSE(fs::exists(refresh_work_dir(docs, id)));
    }
}

// Each case pairs what the agent did with what the row, the job's view and the login image hold
// afterwards. With an accepted report the agent's change stays, even when the run itself failed or
// was cancelled. Where a failed run has no acceptable report, the old image is put back.
TEST_F(RefreshRun, RunnerErrorsAndAgentReports) {
    struct Case {
        const char* name;
        std::function<RefreshAgentOutcome(RefreshRun&, const RefreshAgentRequest&)> act;
        const char* status;
        std::optional<std::string> code;
        bool raw;  // the row keeps the report text
        const char* login;
        // A case that leaves this field out expects the view to agree with the row. The two cases
        // whose text is not accepted as a report set it to false: their text is stored but not
        // shown.
        bool raw_shown = raw;  // the job's view shows it
    };
    // The statuses here are done and skip, not the replaced and skipped that stored items carry,
    // so the cases using this text also need the report reader to accept these words.
    const std::string valid = R"({"items":[{"image":"chapters/1.assets/login.png","status":"done"},)"
                              R"({"image":"chapters/1.assets/chart.png","status":"skip"}]})";
    const std::vector<Case> cases = {
        {"billing refusal of the runner",
         [](RefreshRun& t, const RefreshAgentRequest&) -> RefreshAgentOutcome {
             // Stands for an image the agent was still writing when the runner gave up. No report
             // speaks for it, so the old bytes must come back, and the runner's own error code
             // goes into the row unchanged.
             write_text_file(t.docs / kLogin, "half");
             throw ApiError(502, "model.billingRequired");
         },
         "failed", "model.billingRequired", false, "old login"},
        {"runner error with a valid report",
         [&](RefreshRun& t, const RefreshAgentRequest& r) -> RefreshAgentOutcome {
             write_text_file(t.docs / kLogin, "new login");
             // The report is on disk before the throw, so it can still be read afterwards. It
             // settles the images and keeps the new login, while the error code remains the
             // runner's.
             t.write_report(r, valid);
             throw ApiError(502, "screenshotRefresh.codexFailed");
         },
         "failed", "screenshotRefresh.codexFailed", true, "new login"},
        {"runner error with a text that is no report",
         [&](RefreshRun& t, const RefreshAgentRequest& r) -> RefreshAgentOutcome {
             write_text_file(t.docs / kLogin, "new login");
             // This text cannot be parsed as a report, so the login change is undone. The row
             // keeps it for diagnosis, but the view leaves it out, because an agent may have
             // written anything there, such as a session cookie.
             t.write_report(r, "cookie: session=secret");
             throw ApiError(502, "screenshotRefresh.codexFailed");
         },
         "failed", "screenshotRefresh.codexFailed", true, "old login", false},
        {"a refused report is kept in the row only",
         [&](RefreshRun& t, const RefreshAgentRequest& r) {
             write_text_file(t.docs / kLogin, "new login");
             // The report is well-formed JSON, but its image lies outside the docs folder. That
             // refuses the report as a whole: the job fails although the agent exited
             // successfully, and the login change it does not mention is undone.
             t.write_report(r, R"({"items":[{"image":"../outside.png","status":"done"}]})");
             return RefreshAgentOutcome{RefreshAgentOutcome::Kind::exited, "", "", true};
         },
         "failed", "screenshotRefresh.reportInvalid", true, "old login", false},
        {"cancelled with a valid report",
         [&](RefreshRun& t, const RefreshAgentRequest& r) {
             write_text_file(t.docs / kLogin, "new login");
             // Unlike the cancelled run without a report, this one leaves a text to keep, so the
             // row and the view both have it while the status stays cancelled.
             t.write_report(r, valid);
             return RefreshAgentOutcome{RefreshAgentOutcome::Kind::cancelled, "", "", false};
         },
         "cancelled", "screenshotRefresh.cancelled", true, "new login"},
        {"a report that is not UTF-8 counts as missing",
         [](RefreshRun& t, const RefreshAgentRequest& r) {
             // The byte FF cannot occur in UTF-8. Such a file is handled as if it were absent, so
             // not even its raw text reaches the row.
             t.write_report(r, "{\"items\":[\xFF]}");
             return RefreshAgentOutcome{RefreshAgentOutcome::Kind::exited, "", "", true};
         },
         "failed", "screenshotRefresh.reportMissing", false, "old login"},
        {"a report file over 8 MiB counts as missing",
         [](RefreshRun& t, const RefreshAgentRequest& r) {
             // Two bytes of JSON followed by kReportMaxBytes spaces are two bytes over the limit.
             // Trailing white space is valid JSON, so the size is the reason for turning this file
             // away, not its syntax.
             t.write_report(r, "{}" + std::string(kReportMaxBytes, ' '));
             return RefreshAgentOutcome{RefreshAgentOutcome::Kind::exited, "", "", true};
         },
         "failed", "screenshotRefresh.reportMissing", false, "old login"},
        {"a billing line on standard output of a failed agent",
         [](RefreshRun&, const RefreshAgentRequest&) {
             // The quota message stands on the second line of standard output, and the other text
             // is blank. The failure must still be recognised as a billing refusal instead of
             // ending as the general screenshotRefresh.codexFailed.
             return RefreshAgentOutcome{RefreshAgentOutcome::Kind::exited,
                                        "working\ninsufficient_quota: You exceeded your current quota\n", "  ", false};
         },
         "failed", "model.billingRequired", false, "old login"},
        {"any other failure of a failed agent",
         [](RefreshRun&, const RefreshAgentRequest&) {
             // Nothing in either text points to billing, so the general code is used; the last
             // field, false, marks the exit as a failure.
             return RefreshAgentOutcome{RefreshAgentOutcome::Kind::exited, "working\n", "segfault", false};
         },
         "failed", "screenshotRefresh.codexFailed", false, "old login"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Jobs are numbered, as the case names are whole phrases; c.name goes into the failure
        // messages instead.
        const auto id = queue_job("job-" + std::to_string(++n));
        // Some cases keep "new login", so the image is put back before the next one starts. The
        // chart is not touched by any case and needs no reset.
        write_text_file(docs / kLogin, "old login");
        // The cases were built as plain functions of a fixture, so the running test is passed in
        // here. c is captured by reference, which holds because the runner is called within this
        // same iteration.
        runner.act = [&](const RefreshAgentRequest& r) { return c.act(*this, r); };
        run_screenshot_refresh_job(state, id, runner);
        const auto stored = row(id);
        EXPECT_EQ(stored.status, c.status) << c.name;
        EXPECT_EQ(stored.error_code, c.code) << c.name;
        EXPECT_EQ(stored.raw_report.has_value(), c.raw) << c.name;
        // Checked apart from the row, since the view decides for itself whether a stored text may
        // be shown.
        EXPECT_EQ(load_screenshot_refresh_job_view(state, stored).raw_report.has_value(), c.raw_shown) << c.name;
        EXPECT_EQ(read_text_file(docs / kLogin), c.login) << c.name;
    }
}

// An interrupted run differs from the other runner errors: although there is no report, the
// changed image is not rolled back, and the job can be resumed to do the rest.
TEST_F(RefreshRun, AShutDownLeavesTheReplacementsAndAResumableJob) {
    const auto id = queue_job("job-shut-down");
    auto stand_in = std::make_shared<StandInRunner>();
    stand_in->act = [&](const RefreshAgentRequest&) -> RefreshAgentOutcome {
        write_text_file(docs / kLogin, "new login");
        throw ApiError(503, kRefreshInterrupted);
    };
    refresh_service(state).install_runner(stand_in);
    screenshot_refresh_job_task(state, id, false);
    const auto stored = row(id);
    EXPECT_EQ(stored.status, "failed");
    EXPECT_EQ(stored.error_code, std::optional<std::string>("screenshotRefresh.interrupted"));
    EXPECT_EQ(read_text_file(docs / kLogin), "new login") << "the agent's work is kept";
    const auto view = load_screenshot_refresh_job_view(state, stored);
    // Login counts as settled and chart is still pending, which gives both the progress of 50 and
    // something left to resume.
    EXPECT_TRUE(view.resumable);
    EXPECT_EQ(view.progress, 50);
}

// A run whose steps its storage ended (a full disk met writing the docs
// folder's checkpoint) ends with what happened, the code it was shown ending
// with while that end waited for room, not as an interrupted one; any other
// failure leaves it interrupted, to be resumed. Either way its work folder,
// and the folder that held it, are gone from the writer's docs folder.
TEST_F(RefreshRun, ARunEndedByItsStorageEndsWithThatCodeAndLeavesNoWorkFolder) {
    struct Case {
        const char* name;
        // What the replaced steps throw; code is what the row must hold in the end. The two
        // storage errors keep their own code, while internal.error is turned into the interrupted
        // one.
        ApiError thrown;
        const char* code;
    };
    const Case cases[] = {
        {"a full disk", ApiError(507, "storage.diskFull"), "storage.diskFull"},
        {"a read-only docs folder", ApiError(507, "storage.readOnly"), "storage.readOnly"},
        {"the server's own failure", ApiError(500, "internal.error"), "screenshotRefresh.interrupted"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id = queue_job("job-storage-" + std::to_string(++n));
        // Writing this file also creates the job's work folder and the folder holding it, so there
        // is something for the end of the run to clear away.
        write_text_file(refresh_work_dir(docs, id) / "progress.json", "{}");
        auto task = screenshot_refresh_task(state, id, false);
        // Just the steps are replaced. The rest of the task stays as screenshot_refresh_task built
        // it, so its real handling of a failed end is what gets tested.
        task.steps = [&](const CancellationToken&) {
            // The job is moved to running before the throw, so the failure meets a job in
            // progress, as it would in a real run.
            jobs::JobPatch running;
            running.status = "running";
            running.stage = "running";
            jobs::patch_job(state, kRefreshJobs, id, running);
            throw c.thrown;
        };
        jobs::run_job(state, kRefreshJobs, id, CancellationToken(), task);
        const auto stored = row(id);
        EXPECT_EQ(stored.status, "failed");
        EXPECT_EQ(stored.error_code, std::optional<std::string>(c.code));
        // Looks for the shared parent folder, not merely this job's folder in it, so an empty
        // parent left behind also fails the test.
        EXPECT_FALSE(fs::exists(docs / std::string(kWorkFolderName))) << "a work folder left in the docs folder";
    }
}

// A start that comes once shut-down has begun: the executor takes no task,
// so the job must not stay queued behind a task that never runs.
TEST_F(RefreshRun, AStartTheExecutorRefusesEndsItsJobAtOnce) {
    const auto executor = std::make_shared<TaskExecutor>(1);
    // The executor must be fully shut down before it goes into the state; otherwise it could still
    // accept the task and the start would not be refused.
    ASSERT_TRUE(executor->shutdown(std::chrono::seconds(5)));
    state.background = executor;
    auto stand_in = std::make_shared<StandInRunner>();
    // The throw alone could be swallowed by the job's error handling, so the test also checks
    // below that no request was recorded.
    stand_in->act = [](const RefreshAgentRequest&) -> RefreshAgentOutcome { throw std::logic_error("must not run"); };
    refresh_service(state).install_runner(stand_in);
    // The hub is put in place before the start, so that the job's snapshots have somewhere to go
    // and can be listed afterwards.
    state.hub = realtime_hub_new();

    const auto answer = start_screenshot_refresh(state, product_id, "en", false);
    const auto id = answer.id;
    EXPECT_EQ(answer.status, "failed") << "the answer says what became of the job";
    // Whoever follows the job sees it end.
    std::optional<std::string> followed;
    for (const auto& snapshot : state.hub->list_task_snapshots()) {
        // The last matching snapshot wins. followed stays empty if the job was not announced at
        // all, which fails the comparison just as a wrong status does.
        if (snapshot["job"]["id"] == id) followed = snapshot["job"]["status"].get<std::string>();
    }
    EXPECT_EQ(followed, std::optional<std::string>("failed"));
    const auto stored = row(id);
    EXPECT_EQ(stored.status, "failed");
    EXPECT_EQ(stored.stage, "failed");
    EXPECT_EQ(stored.error_code, std::optional<std::string>("screenshotRefresh.interrupted"));
    EXPECT_TRUE(stand_in->requests.empty());
    // A refused start must also take back its mark in the service, or the job would count as
    // running with no task behind it.
    EXPECT_FALSE(refresh_service(state).task_running(id));
    EXPECT_FALSE(fs::exists(refresh_work_dir(docs, id)));
    EXPECT_EQ(read_text_file(docs / kLogin), "old login");
    // Nothing is left active: the next start is not refused as already running.
    const auto next = start_screenshot_refresh(state, product_id, "en", false).id;
    // A new id shows that a fresh job was made and the ended one was not picked up again. It meets
    // the same refusing executor, so it ends as failed too.
    EXPECT_NE(next, id);
    EXPECT_EQ(row(next).status, "failed");
}

TEST_F(RefreshRun, RunnersAndTasksBelongToTheirState) {
    // A second server's state in the same process: its runner and its tasks
    // are its own.
    AppState other = state;
    // The copied state still refers to the first service. It needs one of its own before a runner
    // is installed, or the second install would replace the first runner.
    put_feature_state(other, std::make_shared<RefreshService>());
    auto mine = std::make_shared<StandInRunner>();
    auto theirs = std::make_shared<StandInRunner>();
    refresh_service(state).install_runner(mine);
    refresh_service(other).install_runner(theirs);
    const auto id = queue_job("job-own");
    mine->act = [&](const RefreshAgentRequest&) {
        // Asked from inside the run, the moment when the task is under way; after the call
        // returns, the same question must be answered with false.
        EXPECT_TRUE(refresh_service(state).task_running(id));
        EXPECT_FALSE(refresh_service(other).task_running(id)) << "another state waits for none of this job";
        // Failing without a report is enough to end this job; the test is about whose runner was
        // called.
        return RefreshAgentOutcome{RefreshAgentOutcome::Kind::exited, "", "", false};
    };
    screenshot_refresh_job_task(state, id, false);
    EXPECT_EQ(mine->requests.size(), 1u);
    EXPECT_TRUE(theirs->requests.empty());
    EXPECT_FALSE(refresh_service(state).task_running(id));
    EXPECT_EQ(row(id).status, "failed");

    // A state built without the service still settles the job it was given.
    AppState bare = state;
    // A null service takes the place of the real one, so refresh_service throws internal.error for
    // this state. The task must catch that itself and end the job as interrupted, or its row would
    // stay queued.
    put_feature_state<RefreshService>(bare, nullptr);
    const auto stranded = queue_job("job-bare");
    EXPECT_NO_THROW(screenshot_refresh_job_task(bare, stranded, false));
    EXPECT_EQ(row(stranded).status, "failed");
    EXPECT_EQ(row(stranded).error_code, std::optional<std::string>("screenshotRefresh.interrupted"));
    EXPECT_EQ(qorva::testing::error_code_of([&] { refresh_service(bare); }), "internal.error");
}

TEST_F(RefreshRun, ClaimRulesAndAResumeHandsOnlyPendingImages) {
    // A job cancelled before its run, or already claimed, is left alone.
    const auto cancelled = queue_job("job-cancelled");
    {
        // The block hands the connection back before the run below acquires its own.
        auto connection = state.db->acquire();
        connection->execute("UPDATE screenshot_refresh_job SET cancel_requested = 1 WHERE id = ?", {cancelled});
    }
    runner.act = [](const RefreshAgentRequest&) -> RefreshAgentOutcome { throw std::logic_error("must not run"); };
    run_screenshot_refresh_job(state, cancelled, runner);
    // The run does not claim a job whose cancellation was asked for, and it does not settle it
    // either: the row stays queued exactly as it was found.
    EXPECT_EQ(row(cancelled).status, "queued");
    EXPECT_TRUE(runner.requests.empty());
    {
        auto connection = state.db->acquire();
        // The run left this row queued, so the test ends it by hand; otherwise the product would
        // have an active job beside the one that follows.
        connection->execute("UPDATE screenshot_refresh_job SET status = 'cancelled' WHERE id = ?", {cancelled});
    }

    // A checkpoint with one image settled: only the other reaches the agent.
    const auto id = queue_job("job-resume");
    // The checkpoint is kept in the job's backup folder, not in its work folder. It is written
    // before the run so that the run continues from it instead of taking both images as new.
    write_refresh_checkpoint(state, refresh_backup_dir(docs, id),
                             new_refresh_checkpoint(id, "en",
                                                    {{kLogin, "chapters/1.md", "skipped", "", "Not a UI screenshot"},
                                                     {kChart, "chapters/1.md", "pending", "", ""}},
                                                    "failed"));
    write_text_file(refresh_work_dir(docs, id) / kReportFileName, R"({"items":[]})");  // stale, from before
    runner.act = [&](const RefreshAgentRequest& request) {
        EXPECT_FALSE(fs::exists(request.report_file)) << "a stale report is removed before the agent starts";
        write_text_file(docs / kChart, "new chart");
        // The report names just the image that was handed over. The skipped login is not repeated
        // in it; its result must come from the checkpoint.
        write_report(request, R"({"items":[{"image":"chapters/1.assets/chart.png","status":"replaced"}]})");
        return RefreshAgentOutcome{RefreshAgentOutcome::Kind::exited, "", "", true};
    };
    run_screenshot_refresh_job(state, id, runner);
    ASSERT_EQ(runner.requests.size(), 1u);
    ASSERT_EQ(runner.requests[0].images.size(), 1u);
    EXPECT_EQ(runner.requests[0].images[0].image, kChart);
    // The one completed image is the login skipped earlier: a skipped image counts as done.
    EXPECT_EQ(runner.requests[0].completed_images, 1);
    EXPECT_EQ(row(id).status, "succeeded");
    EXPECT_EQ(row(id).progress, 100);
    const auto r = report(id);
    // Two images in all, one replaced by this run and one skipped before it; every other count is
    // zero.
    EXPECT_EQ(r.summary, (ScreenshotRefreshSummary{2, 1, 0, 1, 0, 0}));
}

// Two resumes of one failed job at once: the one that finds the job taken
// by the other when it comes to queue it answers that job as it stands, and
// starts neither a second task nor a fresh job.
TEST_F(RefreshRun, AResumeThatFindsItsJobTakenAnswersThatJob) {
    // Set to throw, and its recorded requests are checked at the end, so a second task that ran
    // the job would show.
    auto stand_in = std::make_shared<StandInRunner>();
    stand_in->act = [](const RefreshAgentRequest&) -> RefreshAgentOutcome { throw std::logic_error("must not run"); };
    refresh_service(state).install_runner(stand_in);
    state.codex_enabled = true;
    const auto executor = std::make_shared<TaskExecutor>(1);
    state.background = executor;
    // Acquires and releases a connection for each statement, so the test holds none while the
    // resume thread needs the pool.
    const auto exec = [&](const std::string& sql, const std::vector<db::DbValue>& values) {
        auto connection = state.db->acquire();
        connection->execute(sql, values);
    };
    const auto id = queue_job("job-failed");
    exec("UPDATE screenshot_refresh_job SET status = 'failed', stage = 'failed' WHERE id = ?", {id});
    // Both images are pending, so the failed job has work left and can be found by a resume.
    write_refresh_checkpoint(state, refresh_backup_dir(docs, id),
                             new_refresh_checkpoint(id, "en",
                                                    {{kLogin, "chapters/1.md", "pending", "", ""},
                                                     {kChart, "chapters/1.md", "pending", "", ""}},
                                                    "failed"));
    // The newest ended job is another one, so the first agent the start
    // stops is the failed job's only once the resume has found that job.
    const auto newer = queue_job("job-cancelled");
    exec("UPDATE screenshot_refresh_job SET status = 'cancelled', stage = 'cancelled', "
         "created_at = '2026-01-02T00:00:00.000Z' WHERE id = ?",
         {newer});
    // Registers an agent as running for the failed job. The start has to stop it and wait for it
    // to leave, which holds the resume thread at a known point; the token tells the test when that
    // point is reached.
    const CancellationToken agent = refresh_service(state).enter_agent(state, id);

    // Written by the thread and read after join, so it needs no lock.
    std::string outcome;
    std::thread resume([&] {
        // An exception leaving a thread's function ends the process, so an ApiError is turned into
        // text that the comparison below will show.
        try {
            const auto view = start_screenshot_refresh(state, product_id, "en", true);
            outcome = view.id + " " + view.status;
        } catch (const ApiError& error) {
            outcome = std::to_string(error.status()) + " " + error.code();
        }
    });
    // The resume has found the job and stops its agent; meanwhile the other
    // resume queued it and its task took it.
    const bool stopping = agent.wait_for(std::chrono::seconds(30));
    // This order makes the race repeatable. The row is set to running while the resume still waits
    // for the agent; leaving the agent first would let the resume queue the job before it was
    // taken.
    exec("UPDATE screenshot_refresh_job SET status = 'running', stage = 'replacing' WHERE id = ?", {id});
    refresh_service(state).leave_agent(state, id);
    // The join comes before the assertion because ASSERT_TRUE returns from the test on failure,
    // and destroying a thread that is still joinable ends the process.
    resume.join();
    ASSERT_TRUE(stopping);

    EXPECT_EQ(outcome, id + " running");
    EXPECT_EQ(row(id).status, "running");
    // Shutting the executor down waits for its tasks, so a second one could not still be on its
    // way when the requests are checked.
    EXPECT_TRUE(executor->shutdown(std::chrono::seconds(5)));
    EXPECT_TRUE(stand_in->requests.empty()) << "no second task ran the job";
    auto connection = state.db->acquire();
    // The two rows are the failed job and the newer cancelled one, both made by this test.
    EXPECT_EQ(db::select_rows<db::ScreenshotRefreshJobRow>(*connection, "WHERE product_id = ?", {product_id}).size(), 2u)
        << "no fresh job";
}

}  // namespace
}  // namespace qorva::screenshot_refresh

namespace qorva::screenshot_refresh {
namespace {

// Each image is given with the chapter that shows it. An image without a chapter is listed without
// the bracketed part and adds nothing to the document count.
TEST(RefreshPrompt, InventoryLinesAndCountsFillThePrompt) {
    RefreshAgentRequest request;
    request.job_id = "job-7";
    request.docs_root = "/docs";
    request.images = {{"assets/a.png", ""}, {"chapters/1.assets/b.png", "chapters/1.md"},
                      {"chapters/1.assets/c.png", "chapters/1.md"}};
    request.total_documents = 0;
    request.completed_images = 4;
    // The prompt shows 1 for this value: the batch touches one document, and that bounds the
    // number even though total_documents is 0.
    request.completed_documents = 9;  // more than the job has: clamped
    const auto prompt = render_refresh_prompt(request, "");
    EXPECT_NE(prompt.find("- `assets/a.png`\n- `chapters/1.assets/b.png` (chapter: `chapters/1.md`)\n"
                          "- `chapters/1.assets/c.png` (chapter: `chapters/1.md`)\n"),
              std::string::npos);
    EXPECT_NE(prompt.find("本批图片数量：`3`"), std::string::npos);
    // Two of the three images share chapters/1.md, so documents are counted once each, not per
    // image.
    EXPECT_NE(prompt.find("本批图片涉及的文档数量：`1`"), std::string::npos);
    EXPECT_NE(prompt.find("之前已完成的图片：`4`，之前已完成的文档：`1`"), std::string::npos);
    // The job's id must appear in the backup path the prompt gives as its example, since each job
    // has a backup folder of its own.
    EXPECT_NE(prompt.find(".screenshot-refresh-backup/job-7/chapters/12.assets/login.png"), std::string::npos);
    EXPECT_EQ(prompt.find("{{"), std::string::npos) << "every placeholder is filled";

    // With no chapter at all, the document count must come out as 0.
    request.images = {{"assets/a.png", ""}};
    EXPECT_NE(render_refresh_prompt(request, "").find("本批图片涉及的文档数量：`0`"), std::string::npos);
}

}  // namespace
}  // namespace qorva::screenshot_refresh
