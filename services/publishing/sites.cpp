/*
 * Publishes, checks and withdraws a product's hosted site and keeps the product row in step with
 * the platform. In a deployment publishing_site_id is the claim, written before the export is
 * checked, and published_site_id is the result, written last. A failure in between leaves the
 * claim ahead of the result, and repeating the call goes through the same steps again. Withdrawal
 * clears both ids together with the cached domain values.
 */
#include "services/publishing/sites.hpp"

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/pool.hpp"
#include "services/cloud/account.hpp"
#include "services/cloud/client/bundle_upload.hpp"
#include "services/cloud/client/operations.hpp"
#include "services/cloud/views/platform_error.hpp"
#include "services/cloud/client/platform_text.hpp"
#include "services/docs_export/export_folder.hpp"
#include "services/docs_export/jobs.hpp"
#include "services/products/records/find_product.hpp"
#include "services/products/records/product_write.hpp"
#include "services/products/records/public_id.hpp"
#include "services/publishing/cached_values.hpp"

namespace qorva {
namespace {

using R = db::ProductRow;

// Shared by the holder check and the constraint handler, so both ways of losing the claim give the
// same answer.
ApiError site_id_in_use() { return conflict("product.publishingSiteId.inUse").with_field("siteId"); }

// The check and the write share one write transaction, and the unique index
// settles the rest: a claim that loses any race is the same 409, never a 500.
R set_product_publishing_site_id(const AppState& state, std::int64_t product_id, const std::string& site_id) {
    try {
        auto connection = state.db->acquire();
        db::Transaction transaction(*connection);
        auto row = find_product(*connection, product_id);
        // The product's own row is left out so that it can redeploy under the id it already holds.
        // If product 7 holds "guide", product 7 passes and product 9 gets the conflict. Deleted
        // products do not block an id.
        const auto holders = db::select_rows<R>(
            *connection, "WHERE publishing_site_id = ? AND id != ? AND deleted = 0 LIMIT 1", {site_id, product_id});
        if (!holders.empty()) throw site_id_in_use();
        auto change = db::RowChange<R>::from_row(std::move(row));
        change.set(&R::publishing_site_id, std::optional<std::string>(site_id)).set(&R::updated_at, utc_now_text());
        db::update_row(*connection, change);
        transaction.commit();
        // Read again after the commit, so the caller gets the row as stored, not the copy that was
        // moved into the change.
        return find_product(*connection, product_id);
    } catch (const ApiError&) {
        // This handler must stay ahead of the std::exception one, which would otherwise turn the
        // conflict raised above into an internal error.
        throw;
    } catch (const db::DbError& failure) {
        if (failure.is_constraint()) throw site_id_in_use();
        throw internal_error_from(failure);
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
}

std::optional<std::string> product_published_site_id(const AppState& state, std::int64_t product_id) {
    // A blank stored id counts as none, so deploy_site finds no previous site to remove.
    return trimmed_non_empty(find_product(state, product_id).published_site_id);
}

void set_product_published_site_id(const AppState& state, std::int64_t product_id, const std::string& site_id) {
    auto change = db::RowChange<R>::from_row(find_product(state, product_id));
    change.set(&R::published_site_id, std::optional<std::string>(site_id)).set(&R::updated_at, utc_now_text());
    write_product_row(state, change);
}

// Both tests are needed: a 404 status counts only on an error of kind Remote.
bool is_not_found(const PlatformError& error) {
    return error.kind() == PlatformErrorKind::Remote && error.status() == 404;
}

}  // namespace

SitePublishingCapabilitiesView get_site_publishing_capabilities(const AppState& state) {
    const PlatformClient& client = platform_of(state);
    std::optional<CapabilitiesView> capabilities;
    // Without a configured client the optional stays empty and the view is built from that. A
    // configured platform that fails is reported as an error, not as an empty set of capabilities.
    if (client.configured()) capabilities = with_platform_errors([&] { return fetch_platform_capabilities(client); });
    return SitePublishingCapabilitiesView::from(capabilities);
}

SiteAvailabilityView check_site_availability(const AppState& state, std::int64_t product_id,
                                             const std::optional<std::string>& site_id) {
    // A missing id and one with nothing left after trimming both end in the same 400.
    const auto normalised = site_id ? trimmed_lowercase_or_none(*site_id) : std::nullopt;
    if (!normalised) throw bad_request("sitePublishing.invalidSiteId");
    const std::string project_id = ensure_project_public_id(state, product_id);
    return with_platform_errors(
        [&] { return fetch_site_availability(platform_of(state), *normalised, project_id); });
}

SiteDomainView delete_site_deployment(const AppState& state, std::int64_t product_id) {
    const std::string project_id = ensure_project_public_id(state, product_id);
    const SubdomainView released =
        with_platform_errors([&] { return delete_project_subdomain(platform_of(state), project_id); });
    // The row is touched only after the platform has released the subdomain, so a platform failure
    // leaves its columns as they were.
    auto change = db::RowChange<R>::from_row(find_product(state, product_id));
    const std::optional<std::string> none;
    change.set(&R::publishing_site_id, none)
        .set(&R::published_site_id, none)
        .set(&R::published_subdomain, none)
        .set(&R::published_custom_domain, none)
        .set(&R::published_domain_preference, none)
        .set(&R::updated_at, utc_now_text());
    write_product_row(state, change);
    return {released.full_domain};
}

std::string deployment_url_host_text(std::string_view url) {
    url = trim_white_space(url);
    if (const auto scheme = url.find("://"); scheme != std::string_view::npos) {
        url.remove_prefix(scheme + 3);
        url = url.substr(0, url.find("://"));
    }
    return std::string(url.substr(0, url.find('/')));
}

SiteDeploymentView deploy_site(const AppState& state, std::int64_t product_id,
                               std::optional<std::string_view> authorization, const StartSiteDeploymentInput& input) {
    adopt_request_session_token(state, authorization);
    const auto site_id = trimmed_lowercase_or_none(input.site_id);
    if (!site_id) throw bad_request("sitePublishing.invalidSiteId");
    const std::string project_id = ensure_project_public_id(state, product_id);
    // The claim returns the updated row, so the product's name is taken from it without another
    // read.
    const std::string name = set_product_publishing_site_id(state, product_id, *site_id).name;

    const std::string export_id(trim_white_space(input.export_id));
    if (export_id.empty()) throw bad_request("sitePublishing.exportRequired");
    const auto exports = docs_export::docs_export_service(state);
    if (!exports) throw not_found("docs.exportNotFound");
    const auto job = exports->get_job(product_id, export_id);
    // Only a finished export built for this very site is ever uploaded.
    if (job.status != docs_export::DocsExportStatus::succeeded) throw conflict("sitePublishing.exportNotReady");
    // For the id "guide" the export must have been built for "/guide/", or for "/guide/docs/" when
    // it includes the website. The comparison is exact, and the id has already been normalised, so
    // it is that form the base path has to match.
    const std::string expected = "/" + *site_id + (job.include_website ? "/docs/" : "/");
    if (job.base_path != expected) throw conflict("sitePublishing.basePathMismatch");
    const auto archive = exports->archive(product_id, export_id);
    if (!archive.file) throw not_found("docs.exportNotFound");
    const auto email = signed_in_email(state);

    BundleUpload upload;
    upload.fields = site_upload_fields(*site_id, project_id, name, job.language, email);
    upload.file_name = archive.file_name;
    upload.archive = docs_export::read_export_archive(*archive.file);
    upload.idempotency_key = site_upload_idempotency_key(*site_id, job.language, upload.archive);
    auto deployment = with_platform_errors([&] { return upload_site_bundle(platform_of(state), std::move(upload)); });

    const std::string host = deployment_url_host_text(deployment.url);
    // Done before the old site is removed, so the new host is already passed to the cache if that
    // removal fails. An empty host leaves the cached value alone.
    if (!host.empty()) cache_published_subdomain(state, product_id, host, kSitePublishingLog);

    const auto previous = product_published_site_id(state, product_id);
    // Redeploying under the same id must skip the removal, which would otherwise delete the site
    // just uploaded.
    if (previous && *previous != *site_id) {
        try {
            // Called without with_platform_errors because the handler below needs the original
            // PlatformError to recognise a 404 before mapping it.
            delete_platform_site(platform_of(state), *previous, project_id);
        } catch (const PlatformError& error) {
            // Already gone on the platform: storing the new id is still right,
            // and refusing here would fail every later redeploy the same way.
            if (!is_not_found(error)) throw platform_error_to_api_error(error);
        }
    }
    // Stored only once the old site is gone. If the removal fails, the row still names the old
    // site and the next deployment tries to remove it again.
    set_product_published_site_id(state, product_id, *site_id);
    return deployment;
}

}  // namespace qorva
