// Saving a finished export archive of the local server to a file the user
// chose: the address check and the download, without any window code.
#pragma once

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

#include "client/local_service.hpp"

namespace qorva::client {

// A failure of the save command; what() is the text the page receives.
class SaveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Accepts only an http address on the very server this client started
// (host 127.0.0.1 and its port), so a page cannot make the client fetch from
// anywhere else. Throws SaveError.
void check_export_url(std::string_view url, const LocalAddress& server);

// How long a download may go without receiving a byte before it fails, so
// a server that stops answering cannot leave the page waiting for ever.
inline constexpr std::chrono::seconds kDownloadStallLimit{30};

// GETs `url` without following redirects and writes the whole body to
// `target` through a temporary file renamed into place. Answers the path as
// text. A stop request abandons the download; so does `stall_limit` without
// a byte arriving. Throws SaveError.
std::string download_export_archive(const std::string& url, const std::filesystem::path& target,
                                    std::stop_token stop = {},
                                    std::chrono::seconds stall_limit = kDownloadStallLimit);

}  // namespace qorva::client
