#include "services/exploration/actions/navigation_target.hpp"

#include <boost/url/parse.hpp>

#include "core/error.hpp"
#include "core/text.hpp"

namespace qorva::exploration {
namespace {

std::string_view trim_view(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t\r\n\f\v");
    if (begin == std::string_view::npos) return {};
    const auto end = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(begin, end - begin + 1);
}

struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
    friend bool operator==(const Origin&, const Origin&) = default;
};

std::optional<Origin> origin_of(std::string_view text) {
    const auto parsed = boost::urls::parse_uri(text);
    if (!parsed) return std::nullopt;
    Origin origin;
    origin.scheme = text::ascii_lower(parsed->scheme());
    origin.host = text::ascii_lower(parsed->encoded_host().decode());
    origin.port = parsed->port();
    if (origin.port.empty()) origin.port = origin.scheme == "https" ? "443" : origin.scheme == "http" ? "80" : "";
    return origin;
}

}  // namespace

void check_navigation_target(std::string_view start_address, std::string_view action,
                             const std::optional<std::string>& value) {
    if (action != "navigate" || !value) return;
    const std::string_view target = trim_view(*value);
    if (target.empty()) return;
    const std::string lower = text::ascii_lower(target);
    for (const auto scheme : {"javascript:", "data:", "file:"}) {
        if (lower.starts_with(scheme)) throw bad_request("exploration.navigationUnsupportedScheme");
    }
    const std::string_view start = trim_view(start_address);
    if (start.empty()) return;
    const auto wanted = origin_of(target);
    const auto home = origin_of(start);
    if (!home) return;
    if (!wanted || (wanted->scheme != "http" && wanted->scheme != "https") || !(*wanted == *home)) {
        throw bad_request("exploration.navigationOutsideTarget");
    }
}

}  // namespace qorva::exploration
