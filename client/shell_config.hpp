// The client's fixed identity and window settings, given to GTK and WebKit
// when the shell is built.
#pragma once

#include <string_view>

namespace qorva::client {

inline constexpr std::string_view kProductName = "Qorva";
inline constexpr std::string_view kVersion = "0.1.4";
// Also names the application's data folder and the single-instance guard.
inline constexpr char kApplicationId[] = "com.qorva.desktop";
inline constexpr std::string_view kPackageName = "qorva-client";
inline constexpr std::string_view kPackageDescription = "Qorva desktop client";

// The only window.
inline constexpr char kMainWindowLabel[] = "main";
inline constexpr char kMainWindowTitle[] = "Qorva";
inline constexpr int kMainWindowWidth = 1280;
inline constexpr int kMainWindowHeight = 820;
inline constexpr int kMainWindowMinWidth = 960;
inline constexpr int kMainWindowMinHeight = 640;
// Inside the application's data folder.
inline constexpr char kWebviewDataFolder[] = "webview-v2";

// The one command the pages of "main" may call.
inline constexpr char kSaveExportArchiveCommand[] = "save_export_archive";

// Pages allowed to call the command: the local server's interface, served
// from http://127.0.0.1:* or http://localhost:*.
bool is_trusted_page_address(std::string_view uri);

// A page of a product's saved website as the local server previews it
// ("/preview/{id}/home", "/preview/{id}/site-pages/…", on any http address):
// the one kind of page it serves that runs the product's own code. Every
// frame of the web view can reach the client's commands, so such a page
// never loads there; it opens in the default browser instead.
bool is_website_preview_address(std::string_view uri);

}  // namespace qorva::client
