/*
 * Relays release requests to the platform, with each request wrapped in with_platform_errors so
 * that callers see mapped errors. Calls that start from a product first obtain its project id,
 * while calls on a release or a job use the platform's numeric id directly. Upload and rollback
 * hand the accepted job to spawn_publish_job_refresh and return at once, so the job may still be
 * running when the caller gets its answer.
 */
#include "services/publishing/releases.hpp"

#include "core/error.hpp"
#include "core/text.hpp"
#include "realtime/hub.hpp"
#include "services/cloud/account.hpp"
#include "services/cloud/client/bundle_upload.hpp"
#include "services/cloud/views/events.hpp"
#include "services/cloud/client/operations.hpp"
#include "services/cloud/views/platform_error.hpp"
#include "services/docs_export/export_folder.hpp"
#include "services/docs_export/jobs.hpp"
#include "services/products/records/find_product.hpp"
#include "services/products/records/public_id.hpp"
#include "services/publishing/cached_values.hpp"
#include "services/publishing/pollers.hpp"

namespace qorva {

DeploymentAccepted start_publish_release(const AppState& state, std::int64_t product_id,
                                         std::optional<std::string_view> authorization,
                                         const StartReleaseInput& input) {
    adopt_request_session_token(state, authorization);
    const auto exports = docs_export::docs_export_service(state);
    if (!exports) throw not_found("docs.exportNotFound");
    const std::string export_id(trim_white_space(input.export_id));
    const auto job = exports->get_job(product_id, export_id);
    // Only a finished export is ever uploaded, and this is known before anything is sent.
    if (job.status != docs_export::DocsExportStatus::succeeded) throw conflict("platform.exportNotReady");
    const auto archive = exports->archive(product_id, export_id);
    // A succeeded status does not by itself mean there is a file, so this is checked separately,
    // before the project id is ensured.
    if (!archive.file) throw not_found("docs.exportNotFound");

    const std::string project_id = ensure_project_public_id(state, product_id);
    const std::string name = find_product(state, product_id).name;
    const auto email = signed_in_email(state);

    BundleUpload upload;
    upload.fields = release_upload_fields(project_id, name, job.language, email, input.prefix);
    upload.file_name = archive.file_name;
    upload.archive = docs_export::read_export_archive(*archive.file);
    // Has to follow the line that fills the archive, since its bytes are part of the input. The
    // prefix and the file name are not, so changing only those does not change the arguments.
    upload.idempotency_key = upload_idempotency_key(project_id, job.language, upload.archive);
    auto accepted = with_platform_errors([&] { return upload_release_bundle(platform_of(state), std::move(upload)); });

    const std::string_view subdomain = trim_white_space(accepted.release.subdomain);
    // A blank subdomain in the answer leaves the cached one as it is instead of clearing it.
    if (!subdomain.empty()) cache_published_subdomain(state, product_id, subdomain);
    spawn_publish_job_refresh(state, accepted.job);
    return accepted;
}

std::vector<ReleaseView> list_project_releases(const AppState& state, std::int64_t product_id) {
    const std::string project_id = ensure_project_public_id(state, product_id);
    return with_platform_errors([&] { return fetch_project_releases(platform_of(state), project_id); });
}

DeploymentAccepted rollback_release(const AppState& state, std::uint64_t release_id) {
    auto accepted = with_platform_errors([&] { return post_release_rollback(platform_of(state), release_id); });
    spawn_publish_job_refresh(state, accepted.job);
    return accepted;
}

// Fetches once and starts no poller, even when the job is still running.
JobView get_publish_job(const AppState& state, std::uint64_t job_id) {
    auto job = with_platform_errors([&] { return fetch_publish_job(platform_of(state), job_id); });
    if (state.hub) publish_publish_job_updated(*state.hub, job);
    return job;
}

std::vector<EventView> list_publish_job_events(const AppState& state, std::uint64_t job_id) {
    return with_platform_errors([&] { return fetch_publish_job_events(platform_of(state), job_id); });
}

}  // namespace qorva
