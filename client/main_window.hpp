// Window "main": the web view on the local server's interface, its data
// folder, links that ask for a new window, and bringing it forward.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qorva::client {

class ClientApp;

// "webview-v2" in the application's folder of the user's data folder,
// created when missing; nothing (and a warning line) when it cannot be.
std::optional<std::filesystem::path> prepare_webview_data_dir(ClientApp& app);

// Builds and shows "main" on `url`. UI thread. Throws std::runtime_error.
void open_main_window(ClientApp& app, const std::string& url);

// A page asked for a new window: http and https open in the default
// browser, anything else is blocked; no window is ever created.
void handle_new_window(ClientApp& app, const std::string& url);

// Unminimises, shows and focuses "main" when it exists. UI thread.
void focus_main_window(ClientApp& app);

}  // namespace qorva::client
