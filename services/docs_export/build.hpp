// A product's exported site built in a temporary folder and packed into a
// ZIP archive: for the direct download at once, and as a background job.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "services/docs_export/jobs.hpp"
#include "services/docs_export/runner_call.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::docs_export {

// How long a direct download waits while the export slots' line stands
// still (no slot freed) before it is answered 503 "docs.exportBusy".
inline constexpr std::chrono::milliseconds kDirectExportSlotWait{30000};

struct BuildOptions {
    DocsExportProgress progress;  // no service: the direct download
    // True once nobody waits for the archive any more.
    std::function<bool()> stopped;
    std::chrono::milliseconds runner_timeout = kRunnerReplyTimeout;
};

// Renders, packs and names the archive. The settings are settled
// (settings_for). The archive stays on disk in its build folder (see
// export_folder.hpp), beside the built site, which goes with the folder; a
// job removes the site once it has reported its success, the direct
// download before it sends the archive. The whole folder goes on every way
// out but success. Throws ApiError.
//
// With the website, the docs go to "docs/" below the site and link back to
// the website's home at the site's root, beside its pages and images.
DocsExportArchive build_docs_export_site(const AppState& state, const DocsExportSettings& settings,
                                         const BuildOptions& options = {});

// The base followed by the route: ("/x/", "/") gives "/x/", ("/x", "/pages/a/")
// gives "/x/pages/a/".
std::string join_site_base_path(std::string_view base, std::string_view route);

// The website's base from the docs base: "/docs/" gives "/", "/acme/docs"
// gives "/acme/"; 400 "docs.websiteBasePathInvalid" unless it ends in "/docs".
std::string normalize_website_base_path(std::string_view base);

// Settles the product's options (settings_for), creates the job, publishes
// it and queues its work on the job floor: at most kMaxRunningExports run at
// once, the others stay "queued" until a slot frees and start in the order
// they came. 404 "product.notFound" and 400 for a bad option; once created,
// a job that cannot be started is failed at once. A job ends succeeded or
// failed (a failure logged with its job and code); one stopped while it
// waits for its turn fails without starting.
DocsExportJobView start_docs_export(const std::shared_ptr<DocsExportService>& service, const AppState& state,
                                    std::int64_t product_id, const DocsExportInput& input);

// A direct download's turn for one of the same slots the jobs run on
// (DocsExportService::queue_export), waited for without a thread: the
// download queues like a job, and its turn comes when a slot frees for it
// (in the order they came).
class DownloadTurn {
public:
    explicit DownloadTurn(std::shared_ptr<DocsExportService> service) : service_(std::move(service)) {}

    // Calls `ready` once the slot is this download's: at once when it is
    // already, else later on the thread that freed the slot.
    void when_given(std::function<void()> ready);
    // Whether the slot is this download's now.
    bool given() const;
    // When its wait is over, as told now: kDirectExportSlotWait after the
    // last slot freed for its line (now, once it is no longer waiting).
    std::chrono::steady_clock::time_point wait_over() const;
    // The download's client is gone: it never takes a slot, and one given
    // to it meanwhile goes on to the next export at once.
    void abandon();

private:
    friend struct DownloadTurnAccess;
    enum class State { waiting, given, abandoned, taken };
    std::shared_ptr<DocsExportService> service_;
    mutable std::mutex mutex_;
    State state_ = State::waiting;
    std::function<void()> ready_;
    DocsExportService::Slot slot_;                  // while given
    std::shared_ptr<Lanes::Waiter> waiter_;  // while waiting
};

// A direct download: its settled options and its turn.
struct DocsDownload {
    DocsExportSettings settings;
    std::shared_ptr<DownloadTurn> turn;
};

// Settles the options (settings_for: 404, 400) and queues the download for a
// slot; the slot is given at once when one is free.
DocsDownload queue_docs_download(const std::shared_ptr<DocsExportService>& service, const AppState& state,
                                 std::int64_t product_id, const DocsExportInput& input);

// The archive built on the download's slot, which goes on to the next export
// once it is built (or has failed), before it is sent. Without the slot
// (none freed in time) the turn is given up and the answer is 503
// "docs.exportBusy".
DocsExportArchive build_docs_download(const AppState& state, const DocsDownload& download,
                                      const BuildOptions& options = {});

}  // namespace qorva::docs_export
