// A product's exported site built in a temporary folder and packed into a
// ZIP archive: for the direct download at once, and as a background job.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "services/docs_export/jobs.hpp"
#include "services/docs_export/runner_call.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::docs_export {

// How long a direct download waits for one of the kMaxRunningExports slots
// before it is answered 503 "docs.exportBusy".
inline constexpr std::chrono::milliseconds kDirectExportSlotWait{30000};

struct BuildOptions {
    DocsExportProgress progress;  // no service: the direct download
    // True once nobody waits for the archive any more.
    std::function<bool()> stopped;
    std::chrono::milliseconds runner_timeout = kRunnerReplyTimeout;
    // The direct download's wait for a slot.
    std::chrono::milliseconds slot_wait = kDirectExportSlotWait;
};

// Renders, packs and names the archive. The settings are settled
// (settings_for). The archive stays on disk in its build folder (see
// export_folder.hpp), beside the built site, which goes with the folder (a
// job removes it once it is done); the whole folder goes on every way out
// but success. Throws ApiError.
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

// The archive built at once, with the options settings_for settles, on one
// of the same kMaxRunningExports slots the jobs run on: it waits for its
// turn among them up to `options.slot_wait` (no longer once
// `options.stopped` says the client left), then gives up with 503
// "docs.exportBusy". The slot goes on to the next export once the archive
// is built (or has failed), before it is sent.
DocsExportArchive download_docs_export_site(const std::shared_ptr<DocsExportService>& service, const AppState& state,
                                            std::int64_t product_id, const DocsExportInput& input,
                                            const BuildOptions& options = {});

}  // namespace qorva::docs_export
