// Starting export jobs on the job floor: the four-at-once slots and what
// becomes of exports the executor refuses once the server is stopping.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/app_state.hpp"
#include "core/task_executor.hpp"
#include "core/tasks.hpp"
#include "support/test_app.hpp"
#include "db/pool.hpp"
#include "realtime/hub.hpp"
#include "services/docs_export/build.hpp"
#include "services/docs_export/jobs.hpp"
#include "support/product_rows.hpp"
#include "support/test_support.hpp"

namespace qorva::docs_export {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct StartFixture : ::testing::Test {
    StartFixture() {
        state = qorva::testing::test_app_state(dir, {.database = "qorva.sqlite"});
        state.hub = realtime_hub_new();
        db::ProductRow row;
        row.name = row.title = "Acme";
        row.document_language = "en";
        row.document_theme = "light";
        row.docs_path = (dir / "docs").string();
        row.project_type = "web";
        row.created_at = row.updated_at = "2026-01-01T00:00:00.000Z";
        product_id = qorva::testing::insert_product_row(*state.db, row);
        service = std::make_shared<DocsExportService>(state.hub);
    }

    std::string start_export() {
        return start_docs_export(service, state, product_id, DocsExportInput{.language = "en"}).id;
    }

    // How many more exports the slots take before one has to wait.
    std::size_t free_slots() {
        std::size_t free = 0;
        while (service->queue_export([] { return true; })) ++free;
        return free;
    }

    qorva::testing::TempDir dir;
    AppState state;
    std::int64_t product_id = 0;
    std::shared_ptr<DocsExportService> service;
};

// Four exports are posted while the executor's one thread is busy, two wait
// for a slot; the server then stops. The four run once the thread is free
// and fail without rendering, their tokens having been cancelled; the two
// still waiting are refused by the stopping executor and fail at once. Each
// slot is freed once, so none is lost and none counted twice.
TEST_F(StartFixture, ExportsTheStoppingExecutorRefusesFailAndEverySlotIsFreedOnce) {
    const auto executor = std::make_shared<TaskExecutor>(1);
    state.background = executor;
    std::promise<void> release;
    ASSERT_TRUE(executor->post([gate = release.get_future().share()] { gate.wait(); }));

    std::vector<std::string> ids;
    for (int n = 0; n < 6; ++n) ids.push_back(start_export());
    for (const auto& id : ids) EXPECT_EQ(service->get_job(product_id, id).status, DocsExportStatus::queued) << id;

    state.tasks->abort_all();
    std::thread stopping([&] { executor->shutdown(2min); });
    ASSERT_TRUE(qorva::testing::wait_until([&] { return !executor->post([] {}); }));
    release.set_value();
    stopping.join();

    for (const auto& id : ids) {
        const auto job = service->get_job(product_id, id);
        EXPECT_EQ(job.status, DocsExportStatus::failed) << id;
        EXPECT_EQ(job.stage, DocsExportStage::failed) << id;
        EXPECT_EQ(job.error_code, "internal.error") << id;
        EXPECT_FALSE(state.tasks->is_running(kDocsExportJobs.name, id)) << id;
    }
    EXPECT_EQ(free_slots(), kMaxRunningExports);
}

// With no executor left at all, every export fails at the start and gives
// its slot back.
TEST_F(StartFixture, WithoutAnExecutorEachExportFailsAtOnceAndKeepsNoSlot) {
    for (int n = 0; n < 6; ++n) {
        const std::string id = start_export();
        EXPECT_EQ(service->get_job(product_id, id).status, DocsExportStatus::failed) << id;
        EXPECT_FALSE(state.tasks->is_running(kDocsExportJobs.name, id)) << id;
    }
    EXPECT_EQ(free_slots(), kMaxRunningExports);
}

// The direct download renders on one of the same four slots. With all four
// held it waits its turn, and is refused with 503 when none frees in time;
// when one frees while it waits, it goes on with that slot (to a build that
// fails here, for want of a runner) and hands it on once built.
TEST_F(StartFixture, TheDirectDownloadWaitsForOneOfTheFourSlots) {
    for (std::size_t n = 0; n < kMaxRunningExports; ++n) {
        ASSERT_TRUE(service->queue_export([] { return true; }));
        const auto start = service->next_queued_export();
        ASSERT_TRUE(start && (*start)());
    }
    const auto download = [&](std::chrono::milliseconds wait) -> std::string {
        BuildOptions options;
        options.slot_wait = wait;
        try {
            download_docs_export_site(service, state, product_id, DocsExportInput{.language = "en"}, options);
            return "built";
        } catch (const ApiError& error) {
            return std::to_string(error.status()) + " " + error.code();
        }
    };
    EXPECT_EQ(download(100ms), "503 docs.exportBusy");

    std::string second;
    std::thread waiting([&] { second = download(60s); });
    // One of the four ends and hands its slot on, the way a job does: the
    // download that gave up refuses it, the one waiting takes it (or finds
    // it free, if it comes later).
    while (auto start = service->next_queued_export()) {
        if ((*start)()) break;
    }
    waiting.join();
    EXPECT_NE(second, "503 docs.exportBusy");
    EXPECT_NE(second, "built");
    EXPECT_EQ(free_slots(), 1u) << "three still held, the download's handed on";
}

}  // namespace
}  // namespace qorva::docs_export
