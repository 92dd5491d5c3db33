/*
 * Downloads an export archive from the local server into a file, and decides which addresses and
 * origins belong to that server. The save command calls check_export_url first and
 * download_export_archive later in a task; the download does not repeat the check and relies on
 * it. The body is gathered in memory and reaches the target only after the transfer and its status
 * have turned out well.
 */
#include "client/save_export.hpp"

#include <memory>
#include <vector>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <curl/curl.h>

#include "core/atomic_file.hpp"
#include "client/shell_config.hpp"
#include "http/types.hpp"
#include "core/text.hpp"

namespace qorva::client {
namespace {

// curl takes any return value other than the number of bytes offered as a write error and ends the
// transfer.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// A nonzero result makes curl abort, so a stop request surfaces as a failed curl_easy_perform.
int keep_going(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

}  // namespace

void check_export_url(std::string_view url, const LocalAddress& server) {
    const auto parsed = boost::urls::parse_uri(url);
    if (!parsed) throw SaveError({ClientMessage::DownloadAddressInvalid, {parsed.error().message()}});
    boost::urls::url normal(*parsed);
    normal.normalize_scheme();
    normal.normalize_authority();
    // The host must be the literal IPv4 address, so "localhost" is refused. The port must be
    // written out and match as number and as text: for port 5000, "05000" has the right number but
    // fails the text comparison.
    const bool same_server = normal.scheme() == "http" && normal.host_type() == boost::urls::host_type::ipv4 &&
                             normal.host_address() == "127.0.0.1" && normal.has_port() &&
                             !normal.port().empty() && normal.port_number() == server.port &&
                             normal.port() == std::to_string(server.port);
    if (!same_server) throw SaveError({ClientMessage::OnlyLocalExports, {}});
}

bool is_interface_origin(std::string_view origin, const LocalAddress& server) {
    // A browser leaves the default port out of an origin.
    if (server.port == 80) return origin == "http://127.0.0.1";
    // The whole text must match, so an empty origin or the "null" of an opaque one is refused.
    return origin == "http://" + server.text();
}

// Looks at the scheme and path only, not at the host. "/preview/7//home" gives preview, 7, home
// and matches, whatever the second segment is; "/preview/home" has two segments and does not.
bool is_website_preview_address(std::string_view uri) {
    const auto parsed = boost::urls::parse_uri(uri);
    if (!parsed) return false;
    boost::urls::url normal(*parsed);
    normal.normalize_scheme();
    if (normal.scheme() != "http" && normal.scheme() != "https") return false;
    // The decoded path, its empty segments dropped as the server's routes do.
    const std::string path = normal.path();
    std::vector<std::string> segments;
    for (const auto segment : text::split_keeping_empty(path, "/")) {
        if (!segment.empty()) segments.emplace_back(segment);
    }
    return segments.size() >= 3 && segments[0] == "preview" && (segments[2] == "home" || segments[2] == "site-pages");
}

std::string download_export_archive(const std::string& url, const std::filesystem::path& target,
                                    std::stop_token stop, std::chrono::seconds stall_limit) {
    // A static local is initialised once even when several tasks arrive together, and its result
    // is kept for later downloads.
    static const CURLcode global_init = curl_global_init(CURL_GLOBAL_DEFAULT);
    std::unique_ptr<CURL, CurlDeleter> handle(global_init == CURLE_OK ? curl_easy_init() : nullptr);
    if (!handle) throw SaveError({ClientMessage::DownloadFailed, {"cannot create the HTTP client"}});

    std::string body;
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle.get(), CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(handle.get(), CURLOPT_FOLLOWLOCATION, 0L);
    // The server is on loopback; a proxy from the environment must not see it.
    curl_easy_setopt(handle.get(), CURLOPT_NOPROXY, "*");
    // Downloads run in tasks off the main thread, where curl's use of signals for timeouts would
    // be unsafe.
    curl_easy_setopt(handle.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(handle.get(), CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(handle.get(), CURLOPT_XFERINFOFUNCTION, keep_going);
    curl_easy_setopt(handle.get(), CURLOPT_XFERINFODATA, &stop);
    // curl calls the progress function only when this is switched off, so without it stop requests
    // would go unnoticed.
    curl_easy_setopt(handle.get(), CURLOPT_NOPROGRESS, 0L);
    // No overall limit (archives can be large), but a stalled one ends.
    curl_easy_setopt(handle.get(), CURLOPT_CONNECTTIMEOUT, static_cast<long>(stall_limit.count()));
    // Below 1 byte per second for the whole stall limit, 30 seconds by default, ends the transfer.
    curl_easy_setopt(handle.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle.get(), CURLOPT_LOW_SPEED_TIME, static_cast<long>(stall_limit.count()));

    const CURLcode outcome = curl_easy_perform(handle.get());
    // Stays 0 when no response head arrived, which is how the two failures below are told apart.
    long status = 0;
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
    if (outcome != CURLE_OK) {
        const std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(outcome);
        // A failure after the head arrived struck while the body was read.
        if (status != 0 && outcome != CURLE_COULDNT_CONNECT) throw SaveError({ClientMessage::ReadFailed, {detail}});
        throw SaveError({ClientMessage::DownloadFailed, {detail}});
    }
    // Redirects are not followed, so a 302 ends here as a failure too, and nothing is written.
    if (status < 200 || status > 299) {
        std::string reason(status_reason(static_cast<unsigned>(status)));
        throw SaveError({ClientMessage::DownloadStatus, {std::to_string(status) + (reason.empty() ? "" : " " + reason)}});
    }
    try {
        write_file_atomic(target, body);
    } catch (const std::exception& error) {
        throw SaveError({ClientMessage::WriteFailed, {error.what()}});
    }
    return text::lossy(target.string());
}

}  // namespace qorva::client
