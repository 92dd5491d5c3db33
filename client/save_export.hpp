// Saving a finished export archive of the local server to a file the user
// chose: the address check and the download, without any window code.
#pragma once

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

#include "client/client_text.hpp"
#include "client/local_service.hpp"

namespace qorva::client {

// A failure of the save command: the page receives `text()` worded in its
// language; what() is the English wording, for logs.
class SaveError : public std::runtime_error {
public:
    explicit SaveError(ClientText text)
        : std::runtime_error(word(text, ClientLanguage::English)), text_(std::move(text)) {}
    const ClientText& text() const { return text_; }

private:
    ClientText text_;
};

// Accepts only an http address on the very server this client started
// (host 127.0.0.1 and its port), so a page cannot make the client fetch from
// anywhere else. Throws SaveError.
void check_export_url(std::string_view url, const LocalAddress& server);

// Whether a frame of `origin` (as the browser names it: "http://127.0.0.1:5000")
// may call the client's commands: only the interface's own origin, that is
// the scheme, host and port of the server this client started.
bool is_interface_origin(std::string_view origin, const LocalAddress& server);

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
