/*
 * Takes DocsExportService jobs from creation through progress reports to success, failure and
 * expiry, and compares the stored view with the snapshots in the realtime hub. Time comes from a
 * clock that the tests move by hand, so a lifetime passes without waiting. Archives are real files
 * in export folders, and shared ownership decides when they leave the disk. The last two tests
 * work without the service and check the start-up removal of folders left by a killed server.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/error.hpp"
#include "realtime/hub.hpp"
#include "core/private_folder.hpp"
#include "services/docs_export/export_folder.hpp"
#include "services/docs_export/jobs.hpp"
#include "support/test_support.hpp"

namespace qorva::docs_export {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Members are initialized in the order of declaration: the service is given the hub and a clock
// that reads now, so both have to stand before it.
struct JobsFixture : ::testing::Test {
    std::chrono::steady_clock::time_point now{};
    std::shared_ptr<RealtimeHub> hub = realtime_hub_new();
    DocsExportService service{hub, {}, [this] { return now; }};

    DocsExportJobView start(std::int64_t product_id = 7) {
        return service.create_job({product_id, "en", "dark", "/", false});
    }
    // The first match is taken as the latest, which holds as long as the hub keeps one snapshot
    // for a job and replaces it with each event. A job without a snapshot gives a null value.
    Json latest_event(const std::string& id) {
        for (const auto& event : hub->list_task_snapshots()) {
            if (event["job"]["id"] == id) return event;
        }
        return Json();
    }
    std::string error_of(const std::function<void()>& call) {
        try {
            call();
        } catch (const ApiError& error) {
            return std::to_string(error.status()) + " " + error.code();
        }
        return "none";
    }
    // An archive file as a build leaves it: in an export folder of its own.
    static DocsExportArchive archive_of(const std::string& bytes) {
        // The returned archive owns this folder, so it stays on disk until the last shared pointer
        // to the file is gone.
        ExportFolder folder(fs::temp_directory_path() / "qorva-jobs-test-data");
        const fs::path path = folder.path() / "archive.zip";
        qorva::testing::write_text_file(path, bytes);
        return {"Acme-docs.zip", std::make_shared<const ArchiveFile>(ArchiveFile{std::move(folder), path, bytes.size()})};
    }
};

// The keys are compared as a list, so their order in the JSON is fixed as well as their presence.
// The numbering runs across products: the job of product 8 gets number 2, not a 1 of its own.
TEST_F(JobsFixture, JobsAreNumberedFromOneAndTheirViewHasEveryMemberInOrder) {
    const auto first = start();
    const auto second = start(8);
    EXPECT_EQ(first.id, "docs-export-1");
    EXPECT_EQ(second.id, "docs-export-2");
    const Json view = first.to_json();
    std::vector<std::string> keys;
    for (auto it = view.begin(); it != view.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "productId", "language", "defaultTheme", "basePath",
                                              "includeWebsite", "status", "stage", "progress", "fileName",
                                              "errorCode", "errorMessage"}));
    EXPECT_EQ(view["status"], "queued");
    EXPECT_EQ(view["stage"], "preparing");
    EXPECT_EQ(view["progress"], 0);
    EXPECT_TRUE(view["fileName"].is_null());
    // The creation is published as the job's snapshot.
    const Json event = latest_event("docs-export-1");
    EXPECT_EQ(event["type"], "docs-export.updated");
    EXPECT_EQ(event["job"], view);
}

// A reported 100 is stored as 99, and complete alone sets 100. A client that sees 100 can
// therefore rely on the archive being there.
TEST_F(JobsFixture, ProgressStopsAt99UntilCompletionAndEveryChangeIsPublished) {
    const auto job = start();
    service.mark_running(job.id);
    EXPECT_EQ(latest_event(job.id)["job"]["status"], "running");
    service.update_progress(job.id, DocsExportStage::packaging, 100);
    EXPECT_EQ(service.get_job(7, job.id).progress, 99);
    EXPECT_EQ(latest_event(job.id)["job"]["stage"], "packaging");
    service.complete(job.id, archive_of("zip"));
    const auto done = service.get_job(7, job.id);
    EXPECT_EQ(done.progress, 100);
    EXPECT_EQ(done.status, DocsExportStatus::succeeded);
    EXPECT_EQ(done.stage, DocsExportStage::completed);
    EXPECT_EQ(done.file_name, "Acme-docs.zip");
    EXPECT_EQ(latest_event(job.id)["job"]["fileName"], "Acme-docs.zip");
}

// The progress of 32 stays to show how far the job came, while both status and stage turn to
// failed. The job itself can still be read; asking for its archive gives 409, not 404.
TEST_F(JobsFixture, AFailedJobKeepsItsProgressAndShowsTheCodeAndItsMessage) {
    const auto job = start();
    // Progress is accepted although mark_running was not called, so a queued job can take reports
    // too.
    service.update_progress(job.id, DocsExportStage::rendering, 32);
    service.fail(job.id, bad_gateway("docs.exportFailed"));
    const Json view = service.get_job(7, job.id).to_json();
    EXPECT_EQ(view["status"], "failed");
    EXPECT_EQ(view["stage"], "failed");
    EXPECT_EQ(view["progress"], 32);
    EXPECT_EQ(view["errorCode"], "docs.exportFailed");
    EXPECT_EQ(view["errorMessage"], message_from_code("docs.exportFailed"));
    EXPECT_TRUE(view["fileName"].is_null());
    EXPECT_EQ(error_of([&] { service.archive(7, job.id); }), "409 docs.exportNotReady");
}

TEST_F(JobsFixture, JobsAndArchivesAreOnlyHandedToTheirProductOnceReady) {
    const auto job = start();
    // A job of another product gets the same answer as an id that does not exist, so the caller
    // can't tell that the job is there.
    EXPECT_EQ(error_of([&] { service.get_job(8, job.id); }), "404 docs.exportNotFound");
    EXPECT_EQ(error_of([&] { service.get_job(7, "docs-export-99"); }), "404 docs.exportNotFound");
    EXPECT_EQ(error_of([&] { service.archive(7, job.id); }), "409 docs.exportNotReady");
    service.mark_running(job.id);
    EXPECT_EQ(error_of([&] { service.archive(7, job.id); }), "409 docs.exportNotReady");
    service.complete(job.id, archive_of("zip bytes"));
    // Being ready changes nothing for another product: the answer stays 404.
    EXPECT_EQ(error_of([&] { service.archive(8, job.id); }), "404 docs.exportNotFound");
    // Asked twice, both answers share the one stored copy.
    const auto first = service.archive(7, job.id);
    const auto second = service.archive(7, job.id);
    EXPECT_EQ(qorva::testing::read_text_file(first.file->path), "zip bytes");
    // Comparing the pointers shows that the answers share one object; equal contents would also
    // fit two copies.
    EXPECT_EQ(first.file.get(), second.file.get());
}

// Reports can't return an error to anyone useful, so an unknown id is ignored without an exception
// and without an event.
TEST_F(JobsFixture, ReportsForAnUnknownJobChangeNothing) {
    service.update_progress("docs-export-5", DocsExportStage::rendering, 8);
    service.complete("docs-export-5", archive_of("x"));
    service.fail("docs-export-5", bad_request("docs.notFound"));
    EXPECT_TRUE(hub->list_task_snapshots().empty());
}

// The lifetime ends exactly at its limit: one second before it the archive is still handed out,
// and at the limit the job is gone. Succeeded and failed jobs expire alike.
TEST_F(JobsFixture, FinishedJobsGoAfterTheirLifetimeRunningOnesStay) {
    const auto done = start();
    const auto failed = start();
    const auto running = start();
    service.complete(done.id, archive_of("zip"));
    service.fail(failed.id, bad_request("docs.notFound"));
    service.mark_running(running.id);
    now += kFinishedJobLifetime - 1s;
    // This request does not extend the lifetime, since the same job is gone one second later.
    EXPECT_NO_THROW(service.archive(7, done.id));
    now += 1s;
    EXPECT_EQ(error_of([&] { service.archive(7, done.id); }), "404 docs.exportNotFound");
    EXPECT_EQ(error_of([&] { service.get_job(7, failed.id); }), "404 docs.exportNotFound");
    EXPECT_EQ(service.get_job(7, running.id).status, DocsExportStatus::running);
}

// A report that comes after the job's end (a settle after an error, a late
// progress) leaves its outcome and publishes nothing.
TEST_F(JobsFixture, AnEndedJobKeepsItsOutcome) {
    const auto done = start();
    const auto failed = start();
    service.complete(done.id, archive_of("zip"));
    service.fail(failed.id, bad_gateway("docs.exportFailed"));
    // Subscribing after both jobs have ended leaves the receiver with nothing but events caused by
    // the late reports.
    auto receiver = hub->subscribe();
    const Json done_before = latest_event(done.id);
    const Json failed_before = latest_event(failed.id);

    for (const auto& id : {done.id, failed.id}) {
        service.mark_running(id);
        service.update_progress(id, DocsExportStage::rendering, 12);
        // For the failed job this is a second failure with another error; the first error code has
        // to stay.
        service.fail(id, internal_error_from("settled late"));
    }
    // A late archive must not turn a failure into a success.
    service.complete(failed.id, archive_of("late zip"));

    EXPECT_EQ(service.get_job(7, done.id).to_json(), done_before["job"]);
    EXPECT_EQ(service.get_job(7, failed.id).to_json(), failed_before["job"]);
    EXPECT_EQ(latest_event(done.id), done_before);
    EXPECT_EQ(latest_event(failed.id), failed_before);
    // The snapshot comparison is not enough here: publishing an identical event again would leave
    // the same snapshot.
    EXPECT_FALSE(receiver.try_recv().value) << "a late report was published";
    EXPECT_EQ(qorva::testing::read_text_file(service.archive(7, done.id).file->path), "zip");
    EXPECT_EQ(error_of([&] { service.archive(7, failed.id); }), "409 docs.exportNotReady");
}

// Archives are files on disk: a pruned job's archive goes with its folder,
// but not while an answer that is still sending it holds it.
TEST_F(JobsFixture, APrunedJobsArchiveLeavesTheDiskOnceNoAnswerHoldsIt) {
    const auto sent = start();
    const auto idle = start();
    service.complete(sent.id, archive_of("being sent"));
    service.complete(idle.id, archive_of("nobody asks"));
    // This pointer plays the part of an answer that is still sending the file.
    auto held = service.archive(7, sent.id).file;
    const fs::path held_folder = held->folder.path();
    // The path is copied and the temporary pointer is dropped at the end of this statement, so the
    // service alone holds the idle archive.
    const fs::path idle_folder = service.archive(7, idle.id).file->folder.path();
    ASSERT_TRUE(fs::exists(idle_folder));
    now += kFinishedJobLifetime;
    start();  // the next start prunes
    EXPECT_FALSE(fs::exists(idle_folder));
    EXPECT_EQ(qorva::testing::read_text_file(held->path), "being sent");
    // The service gave up its share when it pruned the job, so this was the last holder and the
    // folder goes now.
    held.reset();
    EXPECT_FALSE(fs::exists(held_folder));
}

}  // namespace
}  // namespace qorva::docs_export

namespace qorva::docs_export {
namespace {

// Start-up: what a killed server of this data root left (a build, an
// archive) goes; the folders of other servers sharing the temporary
// folder, and folders that name no owner, stay.
TEST(ExportFolders, StartUpRemovesTheLeftoversOfItsOwnDataRootOnly) {
    const qorva::testing::TempDir roots;
    // Makes the folder by hand instead of through ExportFolder, so that the owner file can be left
    // out: an empty data root gives a folder without one. The returned pointer keeps the folder
    // object alive, so its own destructor can't remove the folder before the checks.
    const auto left_by = [](const fs::path& data_root) {
        auto folder = std::make_unique<PrivateTempFolder>(kExportFolderPrefix);
        if (!data_root.empty()) qorva::testing::write_text_file(folder->path() / kExportFolderOwnerFile, export_folder_owner(data_root));
        qorva::testing::write_text_file(folder->path() / "archive.zip", "zip");
        return folder;
    };
    const auto mine = left_by(roots / "mine");
    const auto theirs = left_by(roots / "theirs");
    const auto unowned = left_by({});
    // The roots lie in a fresh temporary directory, so export folders of other processes can't
    // belong to "mine" and the count is exactly one.
    EXPECT_EQ(remove_orphaned_export_folders(roots / "mine"), 1u);
    EXPECT_FALSE(fs::exists(mine->path()));
    EXPECT_TRUE(fs::exists(theirs->path() / "archive.zip"));
    EXPECT_TRUE(fs::exists(unowned->path() / "archive.zip"));
}

// A server killed right after it made a build folder, before it wrote
// anything into it (an owner file included): start-up still knows the
// folder for its own.
TEST(ExportFolders, AFolderLeftByAKillRightAfterItWasMadeIsRemovedAtStartUp) {
    const qorva::testing::TempDir roots;
    const fs::path made = roots / "made";
    // A real child process is needed because SIGKILL runs no destructors: the ExportFolder object
    // vanishes without removing its folder.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ExportFolder folder(roots / "mine");
        std::error_code ignored;
        fs::remove(folder.path() / kExportFolderOwnerFile, ignored);  // the state before any mark is written
        // The child leaves the path in a file, as its memory is lost with it. This has to be
        // written before the signal.
        qorva::testing::write_text_file(made, folder.path().string());
        ::raise(SIGKILL);
    }
    int status = 0;
    // Waiting first makes sure that the path file is complete before it is read.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    const fs::path left = qorva::testing::read_text_file(made);
    ASSERT_TRUE(fs::is_directory(left));
    // An empty folder proves that the removal below can't depend on anything stored inside it.
    EXPECT_TRUE(fs::is_empty(left));

    // A folder of another data root, still in use, has to survive the same removal.
    const ExportFolder theirs(roots / "theirs");
    EXPECT_EQ(remove_orphaned_export_folders(roots / "mine"), 1u);
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::is_directory(theirs.path()));
}

}  // namespace
}  // namespace qorva::docs_export
