// What the job floor logs for each kind: the line an error its steps end
// with is written as, at the kind's level, and the start-up recovery's
// failure line, each in the words the kind has always used.
#include <gtest/gtest.h>

#include <string>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "db/pool.hpp"
#include "services/clone/clone_job.hpp"
#include "services/extraction/extraction_job.hpp"
#include "services/jobs/recovery.hpp"
#include "services/jobs/task.hpp"
#include "services/screenshot_refresh/refresh_job.hpp"
#include "support/log_capture.hpp"
#include "support/test_support.hpp"

namespace qorva::jobs {
namespace {

using qorva::testing::LogCapture;

// Sets no error line of its own, so it shows the default wording built from the kind's name.
constexpr JobKind kPlainJobs{.name = "plain", .table = {}, .log_target = "qorva::test::plain_jobs"};
// The placeholder {nope} has no value to fill it, so formatting this line fails. The expected
// output is then the default wording, without the word order given here.
constexpr JobKind kMisspeltJobs{.name = "misspelt",
                                .table = {},
                                .log_target = "qorva::test::misspelt_jobs",
                                .error_line = "{label} ended {nope}"};

TEST(JobLog, AnErrorTheStepsEndWithIsLoggedInTheKindsWords) {
    struct Case {
        const JobKind* kind;
        // Empty means the kind's own line applies. The r2 case sets one, which replaces the
        // refresh kind's wording for that task alone.
        std::string_view task_line;
        const char* id;
        std::string line;
    };
    const std::string error = "code=product.notFound description=Product not found.";
    const Case cases[] = {
        {&kCloneJobs, {}, "c1", "warning project clone job ended with an error " + error + " job_id=c1"},
        {&screenshot_refresh::kRefreshJobs, {}, "r1",
         "warning screenshot refresh job ended with an error " + error + " job_id=r1"},
        {&screenshot_refresh::kRefreshJobs, screenshot_refresh::kRefreshResumeErrorLine, "r2",
         "warning screenshot refresh resume ended with an error " + error + " job_id=r2"},
        {&extraction::kExtractionJobs, {}, "7", "error extraction runner failed run_id=7 " + error},
        {&kPlainJobs, {}, "p1", "warning plain job ended with an error " + error + " job_id=p1"},
        // A line that does not format still leaves the error in the log.
        {&kMisspeltJobs, {}, "m1", "warning misspelt job ended with an error " + error + " job_id=m1"},
    };
    for (const auto& c : cases) {
        // Captures the kind's own log target, and the pattern puts the level before the message,
        // so a change from warning to error fails the comparison. A new capture per case keeps
        // earlier lines out.
        const LogCapture log(std::string(c.kind->log_target), "%l %v");
        JobTask task{.steps = [](const CancellationToken&) { throw not_found("product.notFound"); }};
        task.error_line = c.task_line;
        // The steps throw, yet nothing may escape from this call: the error has to end up as a log
        // line by the time it returns, because the text is read straight after.
        run_job(AppState{}, *c.kind, c.id, CancellationToken(), task);
        EXPECT_EQ(log.text(), c.line + "\n") << c.kind->name;
    }
}

TEST(JobLog, ARecoveryThatFailsIsLoggedWithTheKindsLabel) {
    const qorva::testing::TempDir dir;
    AppState state;
    // No tables: reading the interrupted jobs fails.
    state.db = db::connect_database(dir.path() / "empty.db");
    const auto failing = [](const JobKind& kind) {
        // The recovery keeps a pointer to the kind, so a kind passed here must outlive it; the
        // ones below are namespace constants. The callback is empty because reading the jobs fails
        // first.
        return JobRecovery{.kind = &kind, .end_interrupted = [](const AppState&, const std::string&) {}};
    };
    const LogCapture log("qorva");
    // All three must leave a line, so a recovery that fails may not stop the ones after it.
    recover_interrupted_jobs(state, {failing(kCloneJobs), failing(screenshot_refresh::kRefreshJobs), failing(kPlainJobs)});
    const std::string text = log.text();
    for (const char* label : {"project clone", "screenshot refresh", "plain"}) {
        // The match ends at "description=" because the rest is the database's own error text.
        const std::string line =
            std::string("failed to recover interrupted ") + label + " jobs code=internal.error description=";
        EXPECT_NE(text.find(line), std::string::npos) << label << "\n" << text;
    }
}

}  // namespace
}  // namespace qorva::jobs
