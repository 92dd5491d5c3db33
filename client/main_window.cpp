#include "client/main_window.hpp"

#include <stdexcept>
#include <string>
#include <system_error>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "client/app.hpp"
#include "client/save_command.hpp"
#include "client/shell_config.hpp"
#include "client/shell.hpp"
#include "client/x11_time.hpp"

namespace qorva::client {
namespace {

GtkWidget* on_create_window(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    handle_new_window(*static_cast<ClientApp*>(data), uri == nullptr ? "" : uri);
    return nullptr;
}

// The saved website's preview runs the product's custom code: it never loads
// here, beside the interface (whose frames alone may call the client's
// commands). A click that leads there opens it in the default browser, as a
// new window would.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = raw == nullptr ? "" : raw;
    if (!is_website_preview_address(uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    auto& app = *static_cast<ClientApp*>(data);
    if (webkit_navigation_action_is_user_gesture(action)) {
        handle_new_window(app, uri);
    } else {
        app.log().write("warn", "app", "blocked loading " + uri + " in the window");
    }
    return TRUE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    handle_main_window_close(*static_cast<ClientApp*>(data));
    return FALSE;  // the window closes as usual
}

void on_destroy(GtkWidget*, gpointer data) { static_cast<ClientApp*>(data)->set_main_window(nullptr); }

WebKitWebContext* make_context(const std::optional<std::filesystem::path>& data_dir) {
    if (!data_dir) return webkit_web_context_new();
    const std::string data = data_dir->string();
    const std::string cache = (*data_dir / "cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    return context;
}

}  // namespace

std::optional<std::filesystem::path> prepare_webview_data_dir(ClientApp& app) {
    const char* data_home = g_get_user_data_dir();
    if (data_home == nullptr || *data_home == '\0') return std::nullopt;
    const auto folder = std::filesystem::path(data_home) / kApplicationId / kWebviewDataFolder;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        app.log().write("warn", "app",
                        "failed to create webview data directory " + folder.string() + ": " + error.message());
        return std::nullopt;
    }
    return folder;
}

void open_main_window(ClientApp& app, const std::string& url) {
    if (app.main_window() != nullptr) throw std::runtime_error("window \"main\" already exists");
    const auto data_dir = prepare_webview_data_dir(app);

    WebKitWebContext* context = make_context(data_dir);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    register_client_commands(app, content);
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_object_unref(context);
    g_signal_connect(view, "create", G_CALLBACK(on_create_window), &app);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &app);

    GtkWidget* window = gtk_application_window_new(app.gtk());
    gtk_widget_set_name(window, kMainWindowLabel);
    gtk_window_set_title(GTK_WINDOW(window), kMainWindowTitle);
    gtk_window_set_default_size(GTK_WINDOW(window), kMainWindowWidth, kMainWindowHeight);
    GdkGeometry minimum{};
    minimum.min_width = kMainWindowMinWidth;
    minimum.min_height = kMainWindowMinHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &minimum, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &app);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), &app);

    app.set_main_window(GTK_WINDOW(window));
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
    gtk_widget_show_all(window);
}

void handle_new_window(ClientApp& app, const std::string& url) {
    const char* scheme = g_uri_peek_scheme(url.c_str());  // lower case
    const std::string lower = scheme == nullptr ? "" : scheme;
    if (lower != "http" && lower != "https") {
        app.log().write("warn", "app", "blocked new window for " + url);
        return;
    }
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        app.log().write("info", "app", "opened " + url + " in default browser");
    } else {
        app.log().write("error", "app", "failed to open " + url + " in default browser: " + error->message);
        g_error_free(error);
    }
}

void focus_main_window(ClientApp& app) {
    GtkWindow* window = app.main_window();
    if (window == nullptr) return;
    gtk_window_deiconify(window);
    gtk_widget_show(GTK_WIDGET(window));
    // A later start is a request of the user's made now, not through an
    // event of this window: GTK's own choice for "now" on X11 is the time of
    // the last key or click this client saw (none: the server's "now" at
    // arrival), and a focus asked with a time earlier than the last change
    // of focus on the display (another window clicked meanwhile) is ignored
    // by the X server. The display's own time, asked now, is never earlier.
    gtk_window_present_with_time(window, display_time_now(GTK_WIDGET(window)));
}

}  // namespace qorva::client
