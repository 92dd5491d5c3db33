// The client's own texts (the start-up failure dialog, the save command's
// refusals) in the two languages of the interface. A failure carries which
// message it is and its values; it is worded where it is shown, in the
// language of whoever reads it: the interface's for a page's command, the
// user's locale for a dialog shown before any page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qorva::client {

enum class ClientLanguage { Chinese, English };

// "zh", "zh-CN", "zh_TW.UTF-8" … are Chinese; anything else, the empty text
// included, is English, as the interface decides for a browser's language.
ClientLanguage language_from_tag(std::string_view tag);

// The language of the user's locale: the first of LC_ALL, LC_MESSAGES and
// LANG that is set and not empty, as the C library reads them.
ClientLanguage language_from_environment();

enum class ClientMessage {
    StartFailedTitle,      // the dialog's title
    PortUnavailable,       // {0} the system's error
    ServerMissing,         // {0} the error
    ServerStartFailed,     // {0} the error
    ServerWaitFailed,      // {0} the error
    ServerNotHealthy,      // {0} seconds, {1} the address
    ServerExited,          // {0} how it ended
    ServerExitedSaying,    // {0} how it ended, {1} its last line
    WindowFailed,          // {0} the error
    OnlyLocalExports,
    DownloadAddressInvalid,  // {0} the parser's error
    DownloadFailed,          // {0} the transfer's error
    ReadFailed,              // {0} the transfer's error
    DownloadStatus,          // {0} the status code and its reason
    WriteFailed,             // {0} the file system's error
    SaveLocationInvalid,     // {0} why
};

struct ClientText {
    ClientMessage message;
    std::vector<std::string> values;
};

std::string word(const ClientText& text, ClientLanguage language);

}  // namespace qorva::client
