// The commands the pages of window "main" may call. In the page:
//   await window.webkit.messageHandlers.save_export_archive.postMessage({url, fileName, language})
// resolves to the saved file's path, or null when the user cancelled, and
// rejects with the error text otherwise, in `language` ("zh" or "en", the
// interface's; the user's locale when the page leaves it out).
#pragma once

#include <string_view>

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _JSCValue JSCValue;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;

namespace qorva::client {

class ClientApp;

// Makes every command of the table callable from `manager`'s pages.
void register_client_commands(ClientApp& app, WebKitUserContentManager* manager);

// Runs the command `name` with the page's arguments and answers through
// `reply`, now or later. A call from a frame whose `origin` is not the
// interface's, or a name outside the table, is refused.
void dispatch_client_command(ClientApp& app, std::string_view name, std::string_view origin, JSCValue* arguments,
                             WebKitScriptMessageReply* reply);

}  // namespace qorva::client
