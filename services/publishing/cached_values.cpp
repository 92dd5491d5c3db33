/*
 * Keeps the published subdomain, the custom domain and the preference between them on the product
 * row. Setting a host extracts it from the platform's text, refuses unsafe characters, then loads
 * the row and writes only if the column differs. Clearing takes separate paths, because dropping a
 * subdomain may also have to change the preference. The loads and writes run inside one wrapper
 * that turns exceptions into warnings, so callers go on as if the cache had been updated and get
 * no sign of a failure.
 */
#include "services/publishing/cached_values.hpp"

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "services/cloud/client/platform_text.hpp"
#include "services/products/records/find_product.hpp"
#include "services/products/records/product_write.hpp"
#include "services/products/records/public_id.hpp"

namespace qorva {
namespace {

using R = db::ProductRow;

// Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and would
// be refused as control characters. As written, they pass.
bool unsafe_in_link(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return true;
    return std::string_view("\"'<>\\?#@").find(c) != std::string_view::npos;
}

void warn(std::string_view target, std::string_view message, std::string_view error, std::int64_t product_id) {
    logger(target)->warn("{} error={} product_id={}", message, error, product_id);
}

std::string display(const ApiError& error) { return error.code() + ": " + error.message(); }

// Runs one cache write; its failure becomes the writer's warning.
template <class Write>
void logged(std::string_view target, std::string_view message, std::int64_t product_id, Write&& write) {
    // ApiError is caught first to keep its own code in the log; other exceptions are first mapped
    // to an internal error, so both kinds are logged in the same form.
    try {
        write();
    } catch (const ApiError& error) {
        warn(target, message, display(error), product_id);
    } catch (const std::exception& failure) {
        warn(target, message, display(internal_error_from(failure)), product_id);
    }
}

// Sets one cached column of the product row, with `updated_at`, unless it
// already holds `value`; a failure becomes the writer's warning.
void cache_column(const AppState& state, std::int64_t product_id, std::optional<std::string> R::*column,
                  const std::optional<std::string>& value, std::string_view target, std::string_view message) {
    logged(target, message, product_id, [&] {
        // Loaded inside the wrapper, so a product that cannot be found ends as a warning too. The
        // member pointer lets one function serve all three columns.
        auto row = find_product(state, product_id);
        // Returning here also leaves `updated_at` alone, so repeated identical answers do not make
        // the product look edited.
        if (row.*column == value) return;
        auto change = db::RowChange<R>::from_row(std::move(row));
        change.set(column, value).set(&R::updated_at, utc_now_text());
        write_product_row(state, change);
    });
}

// The host of `text`, or none; an unsafe host is logged under `message`.
std::optional<std::string> host_or_warn(std::string_view text, std::string_view target, std::string_view message,
                                        std::int64_t product_id) {
    // Text without a host gives none silently, while an unsafe host gives none with a warning.
    // Callers cannot tell the two apart.
    const auto host = host_from_url_text(text);
    if (!host) return std::nullopt;
    const auto safe = link_safe_host(*host);
    if (!safe) warn(target, message, "platform host is not safe in a link", product_id);
    return safe;
}

}  // namespace

// Both conditions count: a "ready" subdomain without an active release is unpublished, so a sync
// clears the cached host.
bool is_published_subdomain(const SubdomainView& view) {
    return view.status == "ready" && view.active_release_id.has_value();
}

std::optional<std::string> link_safe_host(std::string_view text) {
    auto host = host_from_url_text(text);
    if (!host) return std::nullopt;
    // One unsafe character refuses the whole host. Nothing is stripped, since the remainder would
    // be a different host.
    for (const char c : *host) {
        if (unsafe_in_link(c)) return std::nullopt;
    }
    return host;
}

void sync_cached_subdomain(const AppState& state, std::int64_t product_id, const std::optional<SubdomainView>& view) {
    // A missing view takes the clearing branch, just like one that is not published.
    if (view && is_published_subdomain(*view)) {
        cache_published_subdomain(state, product_id, view->full_domain);
    } else {
        clear_cached_published_subdomain(state, product_id);
    }
}

void cache_published_subdomain(const AppState& state, std::int64_t product_id, std::string_view text,
                               std::string_view log_target) {
    constexpr std::string_view kMessage = "failed to cache published subdomain";
    const auto host = host_or_warn(text, log_target, kMessage, product_id);
    // An unusable host leaves the column as it was; it does not clear the earlier value.
    if (!host) return;
    cache_column(state, product_id, &R::published_subdomain, host, log_target, kMessage);
}

void clear_cached_published_subdomain(const AppState& state, std::int64_t product_id) {
    logged(kPublishingLog, "failed to clear cached published subdomain", product_id, [&] {
        auto row = find_product(state, product_id);
        // With no cached subdomain the preference is left alone, even when it is "subdomain". A
        // preference set for a subdomain that is not live yet therefore survives later syncs.
        if (!row.published_subdomain) return;
        std::optional<std::string> preference = row.published_domain_preference;
        // The preference must not go on naming the host being removed. "subdomain" becomes
        // "custom" if a custom domain is cached, otherwise none; a "custom" preference stays. This
        // is worked out before the row is moved into the change below.
        if (preference == "subdomain") {
            preference = row.published_custom_domain ? std::optional<std::string>("custom") : std::nullopt;
        }
        auto change = db::RowChange<R>::from_row(std::move(row));
        change.set(&R::published_subdomain, std::optional<std::string>())
            .set(&R::published_domain_preference, std::move(preference))
            .set(&R::updated_at, utc_now_text());
        write_product_row(state, change);
    });
}

void cache_published_custom_domain(const AppState& state, std::int64_t product_id,
                                   const std::optional<CustomDomainView>& view) {
    // The status is compared exactly. No view or any other status falls through to the clearing
    // call at the end.
    if (view && view->status == "active") {
        constexpr std::string_view kMessage = "failed to cache published custom domain";
        const auto host = host_or_warn(view->hostname, kPublishingLog, kMessage, product_id);
        if (!host) return;
        cache_column(state, product_id, &R::published_custom_domain, host, kPublishingLog, kMessage);
        return;
    }
    logged(kPublishingLog, "failed to clear cached published custom domain", product_id,
           [&] { update_project_publication_fields(state, product_id); });
}

void cache_domain_preference(const AppState& state, std::int64_t product_id, std::string_view preference) {
    const std::string value(trim_white_space(preference));
    // Tested after trimming, and case matters: " custom " is stored as "custom", while "Custom" is
    // ignored.
    if (value != "custom" && value != "subdomain") return;
    cache_column(state, product_id, &R::published_domain_preference, value, kPublishingLog,
                 "failed to cache published domain preference");
}

}  // namespace qorva
