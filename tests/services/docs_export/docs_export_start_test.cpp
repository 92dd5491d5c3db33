// Starting export jobs on the job floor: the four-at-once slots and what
// becomes of exports the executor refuses once the server is stopping.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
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
#include "services/products/folders/folder_devices.hpp"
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

    // How many more exports the slots take before one has to wait, each on
    // a file system of its own.
    std::size_t free_slots() {
        std::vector<DocsExportService::Slot> taken;
        for (std::size_t n = 0;; ++n) {
            const auto waiter = service->queue_export(
                "probe:" + std::to_string(n), 1, [&](DocsExportService::Slot slot) { taken.push_back(std::move(slot)); });
            if (waiter) {
                EXPECT_FALSE(service->slots().stop_waiting(waiter));
                return taken.size();
            }
        }
    }
    // Holds a slot as a running export does, on lane `lane`.
    DocsExportService::Slot hold_slot(const std::string& lane, std::size_t bound = kMaxRunningExports) {
        DocsExportService::Slot held;
        EXPECT_EQ(service->queue_export(lane, bound, [&](DocsExportService::Slot slot) { held = std::move(slot); }), nullptr)
            << lane << " waited";
        return held;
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
// held it waits its turn: a build whose turn never came is refused with 503
// and never takes a slot after; one whose client left never takes one
// either, also when the slot was already given to it; the one waiting next
// is told when its slot comes, and hands it on once built (to a build that
// fails here, for want of a runner).
TEST_F(StartFixture, TheDirectDownloadWaitsItsTurnForOneOfTheFourSlots) {
    std::vector<DocsExportService::Slot> running;
    for (std::size_t n = 0; n < kMaxRunningExports; ++n) running.push_back(hold_slot("fs:" + std::to_string(n)));
    const auto queue = [&] { return queue_docs_download(service, state, product_id, DocsExportInput{.language = "en"}); };
    const auto build = [&](const DocsDownload& download) -> std::string {
        try {
            build_docs_download(state, download);
            return "built";
        } catch (const ApiError& error) {
            return std::to_string(error.status()) + " " + error.code();
        }
    };
    const DocsDownload late = queue();
    EXPECT_FALSE(late.turn->given());
    EXPECT_EQ(build(late), "503 docs.exportBusy");

    const DocsDownload gone = queue();
    gone.turn->abandon();
    const DocsDownload next = queue();
    bool told = false;
    next.turn->when_given([&] { told = true; });
    EXPECT_FALSE(told);

    // One of the four ends and hands its slot on, the way a job does: the
    // late one and the one whose client left refuse it, the next takes it.
    running.pop_back();
    EXPECT_TRUE(told);
    EXPECT_TRUE(next.turn->given());
    EXPECT_FALSE(late.turn->given());
    EXPECT_FALSE(gone.turn->given());
    const std::string built = build(next);
    EXPECT_NE(built, "503 docs.exportBusy");
    EXPECT_NE(built, "built");

    // A slot free at once is given at once; the client leaving before the
    // build hands it straight on.
    const DocsDownload quick = queue();
    ASSERT_TRUE(quick.turn->given());
    quick.turn->abandon();
    EXPECT_FALSE(quick.turn->given());
    bool told_late = false;
    quick.turn->when_given([&] { told_late = true; });
    EXPECT_TRUE(told_late) << "a turn that has ended tells at once, so nobody waits for it";
    EXPECT_EQ(free_slots(), 1u) << "three still held, the downloads' handed on";
}

// Exports of a share that answers slowly hold only the share's slots: the
// next of that share waits, while a download of a product on another file
// system is given its slot at once; once one of the share's ends, its own
// next export takes the place. The share's exports are a product's whose
// docs folder lies on it, so they wait where the product's folder puts
// them, with the bound its file system has.
TEST_F(StartFixture, ASlowSharesExportsLeaveASlotToTheOtherFileSystems) {
    // A table the test writes, never this machine's, and no links on the
    // way: the fixture's product lies on the root disk, the other on a share.
    put_feature_state(state, std::make_shared<FolderDevices>(
                                 [] {
                                     return MountTable::parse("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                                              "50 22 0:99 / /srv/far rw - fuse.share far rw\n");
                                 },
                                 [](const fs::path&) { return std::optional<std::string>(); }));
    db::ProductRow row;
    row.name = row.title = "Far";
    row.document_language = "en";
    row.document_theme = "light";
    row.docs_path = "/srv/far/docs";
    row.project_type = "web";
    row.created_at = row.updated_at = "2026-01-01T00:00:00.000Z";
    const std::int64_t far = qorva::testing::insert_product_row(*state.db, row);
    FolderDevices& devices = folder_devices(state);
    devices.remember(product_id, {}, dir / "docs");
    devices.remember(far, {}, "/srv/far/docs");
    ASSERT_EQ(devices.lane(far, FolderDevices::Folder::docs), "fs:0:99");
    ASSERT_FALSE(devices.answers_locally("fs:0:99"));
    ASSERT_EQ(devices.lane(product_id, FolderDevices::Folder::docs), "fs:8:1");

    const auto queue = [&](std::int64_t product) {
        return queue_docs_download(service, state, product, DocsExportInput{.language = "en"});
    };
    std::vector<DocsDownload> share;
    for (std::size_t n = 0; n < kExportsPerShare; ++n) {
        share.push_back(queue(far));
        EXPECT_TRUE(share.back().turn->given()) << "the share's export " << n << " waited with slots free";
    }
    const DocsDownload next_of_share = queue(far);
    ASSERT_FALSE(next_of_share.turn->given()) << "a share's export took more than the share's slots";
    const DocsDownload local = queue(product_id);
    EXPECT_TRUE(local.turn->given()) << "a download of another file system waited behind the share";
    local.turn->abandon();
    share.back().turn->abandon();
    EXPECT_TRUE(next_of_share.turn->given())
        << "the share's next export was not handed the place its own export freed";
    for (const auto& each : share) each.turn->abandon();
    next_of_share.turn->abandon();
    EXPECT_EQ(free_slots(), kMaxRunningExports) << "every slot the downloads held was handed on";
}

}  // namespace
}  // namespace qorva::docs_export
