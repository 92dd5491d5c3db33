#include "services/language_alternate/remote_site.hpp"

#include <chrono>
#include <future>

#include "core/app_state.hpp"
#include "services/language_alternate/site_address.hpp"
#include "services/cloud/client/operations.hpp"

namespace qorva {
namespace {

constexpr std::chrono::milliseconds kReadLimit{4000};

// The read's answer, or nothing when it failed in any way: each read is a
// fact on its own, and the other one still decides.
template <class View>
std::optional<View> settled(std::future<std::optional<View>>& read) {
    try {
        return read.get();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> serving_site_url(const AppState& state, const std::string& project_key) {
    if (!state.platform || !state.platform->configured()) return std::nullopt;
    const PlatformClient& client = *state.platform;
    // Both reads run at once; the time limit is the HTTP client's per-request
    // limit, so neither thread outlives this call.
    auto subdomain = std::async(std::launch::async,
                                [&] { return fetch_project_subdomain(client, project_key, kReadLimit); });
    auto custom_domain = std::async(std::launch::async,
                                    [&] { return fetch_project_custom_domain(client, project_key, kReadLimit); });
    const auto sub = settled(subdomain);
    const auto custom = settled(custom_domain);
    if (sub && sub->status == "ready" && sub->active_release_id) return site_url_from_domain(sub->full_domain);
    if (custom && custom->status == "active" && custom->https_url) return site_url_from_domain(*custom->https_url);
    return std::nullopt;
}

}  // namespace qorva
