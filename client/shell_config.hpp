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

// The script world the client's commands are reached through: the pages'
// own scripts never run in it, so what it reports of a frame (its origin)
// is the frame's own.
inline constexpr char kClientScriptWorld[] = "qorva-client";

// A page of a product's saved website as the local server previews it
// ("/preview/{id}/home", "/preview/{id}/site-pages/…", on any http address):
// the one kind of page it serves that runs the product's own code. It never
// loads in the window; it opens in the default browser instead.
bool is_website_preview_address(std::string_view uri);

}  // namespace qorva::client
