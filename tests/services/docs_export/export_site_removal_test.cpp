// An export job tells its success as soon as its archive is made: the pages
// the archive was packed from are removed after that, on the job's own
// slot, and the archive stays to be downloaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <spdlog/sinks/base_sink.h>

#include "config/config.hpp"
#include "core/app_state.hpp"
#include "core/log.hpp"
#include "realtime/hub.hpp"
#include "services/docs_export/build.hpp"
#include "services/docs_export/export_folder.hpp"
#include "services/docs_export/jobs.hpp"
#include "services/docs_export/options.hpp"
#include "support/product_rows.hpp"
#include "support/test_app.hpp"
#include "support/test_support.hpp"

namespace qorva::docs_export {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Calls `seen` with each line the export logs, on the thread that logs it.
class SeenLines : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit SeenLines(std::function<void(const std::string&)> seen) : seen_(std::move(seen)) {}

protected:
    // Runs with the sink's own mutex held, as spdlog's base_sink does it, so `seen_` must not log
    // to the same logger: the thread would wait for itself. The payload is a view without an
    // ending null, hence the string made from pointer and size.
    void sink_it_(const spdlog::details::log_msg& message) override {
        seen_(std::string(message.payload.data(), message.payload.size()));
    }
    void flush_() override {}

private:
    std::function<void(const std::string&)> seen_;
};

// Listens to the export's logger for as long as it lives. spdlog does not lock the list of sinks,
// so a watch has to be in place before other threads log there and must go only once they have
// stopped.
class ExportLogWatch {
public:
    explicit ExportLogWatch(std::function<void(const std::string&)> seen)
        : sink_(std::make_shared<SeenLines>(std::move(seen))) {
        auto log = logger(kLogTarget);
        previous_ = log->level();
        // At a stricter level the logger would drop info lines before they reach a sink; the
        // former level is kept first, to be put back at the end.
        log->set_level(spdlog::level::info);
        log->sinks().push_back(sink_);
    }
    ~ExportLogWatch() {
        auto log = logger(kLogTarget);
        auto& sinks = log->sinks();
        // Takes out this watch's sink by pointer identity and leaves the logger's other sinks in
        // place.
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
        log->set_level(previous_);
    }

private:
    std::shared_ptr<SeenLines> sink_;
    spdlog::level::level_enum previous_ = spdlog::level::info;
};

// The log line marks the moment of removal. The sink calls back on the logging thread, which
// cannot go on until the status has been read, so a job that told its success only later would be
// caught here.
TEST(ExportSiteRemoval, TheJobSucceedsBeforeItsBuiltSiteIsRemovedAndTheArchiveStays) {
    qorva::testing::TempDir dir;
    qorva::testing::write_text_file(dir / "runner/runner.js", "// the fake runner ignores it\n");
    qorva::testing::write_text_file(dir / "docs/README.md", "# Acme\n");
    qorva::testing::write_text_file(dir / "docs/_sidebar.md", "* [Intro](chapters/1.md)\n");
    qorva::testing::write_text_file(dir / "docs/chapters/1.md", "# Intro\n\nText.\n");
    // Both guards are declared before the state and the background tasks, so they are destroyed
    // after them and cover the job's whole run.
    qorva::testing::EnvGuard node("QORVA_NODE_BIN",
                                  qorva::testing::built_program("tests/services/exploration/fake_runner").string());
    qorva::testing::EnvGuard runner("QORVA_AGENT_QORVA_ROOT", (dir / "runner").string());
    AppState state = qorva::testing::test_app_state(dir, {.configure = [](AppConfig&) {}});
    state.hub = realtime_hub_new();
    db::ProductRow row;
    row.name = row.title = "Acme";
    row.document_language = "en";
    row.document_theme = "light";
    row.docs_path = (dir / "docs").string();
    row.project_type = "web";
    row.created_at = row.updated_at = "2026-01-01T00:00:00.000Z";
    const auto product_id = qorva::testing::insert_product_row(*state.db, row);
    auto service = std::make_shared<DocsExportService>(state.hub);

    // What the job showed when its site was removed, told by the thread that removed it.
    std::mutex mutex;
    // Stays empty until the removal line was seen for a known job; the wait below polls just that.
    // The mutex guards this and `job_id`, which two threads use.
    std::optional<DocsExportStatus> status_at_removal;
    std::string job_id;
    ExportLogWatch watch([&](const std::string& line) {
        // Other lines are let go before the mutex is taken. The start below runs with it held, so
        // a line logged on that same thread must not try to lock it again.
        if (line.find("removed its built site") == std::string::npos) return;
        std::lock_guard lock(mutex);
        if (!job_id.empty()) status_at_removal = service->get_job(product_id, job_id).status;
    });
    qorva::testing::BackgroundTasks background(state);
    {
        // Held across the start: a fast job may log its removal before the id is stored, and the
        // callback then waits here. Without the lock it would find `job_id` empty, skip the
        // status, and the test would run into its timeout.
        std::lock_guard lock(mutex);
        job_id = start_docs_export(service, state, product_id, DocsExportInput{.language = "en"}).id;
    }

    ASSERT_TRUE(qorva::testing::wait_until(
        [&] {
            std::lock_guard lock(mutex);
            return status_at_removal.has_value();
        },
        60s))
        << "the built site was never removed; the job is "
        << to_json(service->get_job(product_id, job_id)).dump();
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(*status_at_removal, DocsExportStatus::succeeded) << "the site was removed before the job told its success";
    }
    const DocsExportArchive archive = service->archive(product_id, job_id);
    // Ends the test when there is no archive, since the checks below dereference `file`.
    ASSERT_TRUE(archive.file);
    EXPECT_TRUE(fs::is_regular_file(archive.file->path)) << "the archive went with the site";
    EXPECT_GT(archive.file->size, 0u);
    // Only the archive is left in the build folder.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(archive.file->folder.path())) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{archive.file->path.filename().string()});
}

}  // namespace
}  // namespace qorva::docs_export
