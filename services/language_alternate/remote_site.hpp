// The cloud platform's answer to "where is this project's site served?".
#pragma once

#include <optional>
#include <string>

namespace qorva {

struct AppState;

// Reads the project's subdomain and custom domain records at the same time,
// each bounded by four seconds. A ready subdomain with an active release
// gives its full domain (through site_url_from_domain, possibly nothing);
// else an active custom domain gives its https address. Any failed, refused
// or late read counts as not serving; without a platform nothing is sent.
std::optional<std::string> serving_site_url(const AppState& state, const std::string& project_key);

}  // namespace qorva
