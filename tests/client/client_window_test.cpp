// Window "main" in-process on a private Xvfb display: the real server's page
// in the web view, the save command called from that page through the
// native save dialog, and links that ask for a new window.
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "client/app.hpp"
#include "client/main_window.hpp"
#include "client/sidecar.hpp"
#include "client/single_instance.hpp"
#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "loopback_stand_in.hpp"
#include "support/server_process.hpp"
#include "support/test_support.hpp"
#include "x_display.hpp"

namespace qorva::client {
namespace {

using namespace std::chrono_literals;
using qorva::testing::TempDir;
using qorva::testing::read_text_file;
using qorva::testing::write_text_file;
namespace fs = std::filesystem;

// A runtime folder deeper than a socket's address can name (a long TMPDIR
// or XDG_RUNTIME_DIR): the first start still listens there and a second
// start still reaches it, so it brings the first forward instead of ending
// with nothing shown.
TEST(SingleInstance, AFolderDeeperThanASocketAddressStillHandsOver) {
    TempDir dir;
    // A Unix socket address on Linux has room for 108 bytes. The folder name of 20 characters is
    // the short case; 150 goes past the limit by itself yet is still a valid file name.
    for (const std::size_t depth : {std::size_t{20}, std::size_t{150}}) {
        const fs::path folder = dir / std::string(depth, 'd') / "run";
        // The test has not created the folder, so claiming it has to do so as well.
        auto claim = InstanceClaim::claim(folder);
        ASSERT_TRUE(claim.lock) << depth;
        EXPECT_EQ(claim.problem, "") << depth;
        bool asked = false;
        claim.lock->watch([&] { asked = true; });
        std::string answer = "not answered";
        // Atomic because the loop below reads it while the other thread may be setting it. The
        // answer itself is plain and is read only after the join.
        std::atomic<bool> done{false};
        // The hand-over needs a thread of its own: it waits for the first instance, whose side is
        // served by the loop turns this thread makes below.
        std::thread second([&] {
            answer = hand_over_to_first_instance(folder);
            done = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!done && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
        // Joined before the answer is looked at, which also makes its value visible to this
        // thread.
        second.join();
        EXPECT_EQ(answer, "") << depth;
        EXPECT_TRUE(asked) << depth;
        // The later start finds the lock held and claims nothing.
        EXPECT_FALSE(InstanceClaim::claim(folder).lock) << depth;
    }
}

// The refusal in Chinese, the language save_arguments names unless told otherwise.
constexpr char kOnlyLocal[] = "只允许保存本地服务导出的文件。";

// Runs the default main context until `done` holds or the limit passes.
template <class Done>
bool pump_until(Done done, std::chrono::seconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Handles everything that is ready without blocking. The short sleep after it keeps the
        // wait from using a whole processor while nothing happens.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Looks through all of GTK's top-level windows for a visible file chooser and returns null if
// there is none. This is how the tests notice a dialog, as the client gives them no handle to it.
GtkFileChooser* open_save_dialog() {
    GList* windows = gtk_window_list_toplevels();
    GtkFileChooser* found = nullptr;
    for (GList* item = windows; item != nullptr; item = item->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
            found = GTK_FILE_CHOOSER(item->data);
        }
    }
    // Frees the list alone; the windows in it belong to GTK.
    g_list_free(windows);
    return found;
}

// What the page's promise settled to.
struct PageResult {
    // Stays false until the completion callback has run; the other members mean nothing before
    // that.
    bool settled = false;
    bool rejected = false;
    // Kept apart from the text because a null answer leaves the text empty, just as an empty
    // string would.
    bool is_null = false;
    std::string text;  // the value, or the rejection message
};

// How the test answers a save dialog, if one opens.
struct DialogAnswer {
    // With none, a dialog that opens all the same is cancelled and counted, so a test expecting no
    // dialog fails on the count instead of hanging.
    enum class Kind { none, accept, cancel } kind = Kind::none;
    fs::path folder;
    std::string name;
    // Filled in when a dialog was seen.
    int dialogs_seen = 0;
    // The name the dialog offered when first seen, read before the test puts in its own.
    std::string suggested;
};

// Display, environment and GTK are set up once for the suite, since GTK is initialised once per
// process. Each test then gets its own server, application and window, and starts with the
// interface page loaded.
class ClientWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The environment has to be complete before gtk_init_check below: GTK opens the display
        // there, and GLib remembers the XDG folders after first asking for them.
        home = new TempDir();
        xvfb = new qorva::testing::Xvfb();
        ::setenv("DISPLAY", xvfb->name().c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::setenv("NO_AT_BRIDGE", "1", 1);
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        ::setenv("HOME", home->path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home->path() / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home->path() / "config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home->path() / "cache").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (home->path() / "run").c_str(), 1);
        fs::create_directories(home->path() / "run");
        // The default browser: a desktop entry that notes the address it got.
        write_text_file(home->path() / "data/applications/fake-browser.desktop",
                        "[Desktop Entry]\nType=Application\nName=Fake browser\nExec=/bin/sh -c 'echo \"$1\" >> " +
                            (home->path() / "opened.txt").string() +
                            "' sh %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
        // Makes the entry above the default for both web schemes, so an address opened in the
        // browser ends up in opened.txt and no real browser starts.
        write_text_file(home->path() / "config/mimeapps.list",
                        "[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\n"
                        "x-scheme-handler/https=fake-browser.desktop\n");
        int argc = 0;
        // The check variant reports a display that cannot be opened, where plain gtk_init would
        // end the program.
        ASSERT_TRUE(gtk_init_check(&argc, nullptr));
    }
    static void TearDownTestSuite() {
        delete xvfb;
        delete home;
    }

    void SetUp() override {
        // The fixed seed gives the same bytes in every run. They include zeros and sequences that
        // are no valid UTF-8, so a save that treated the archive as text would be noticed.
        std::mt19937 random(11);
        for (int i = 0; i < 200'000; ++i) archive_.push_back(static_cast<char>(random() & 0xff));
        write_file_atomic(dir_ / "ui/export.zip", archive_);
        write_text_file(dir_ / "ui/index.html",
                        "<!doctype html><html><body style='background:#fff'><h1>Qorva test page</h1>"
                        "<p>Interface served by the local server.</p></body></html>");

        // Non-unique, so every test can use the same application id without being taken for a
        // second start of another.
        gtk_ = gtk_application_new("com.qorva.desktop", G_APPLICATION_NON_UNIQUE);
        // Registering runs the application's startup, which GTK requires before windows are added
        // to it.
        ASSERT_TRUE(g_application_register(G_APPLICATION(gtk_), nullptr, nullptr));
        logger_ = std::make_shared<ClientLogger>(dir_.path(), std::fopen((dir_ / "client.log").c_str(), "a"));
        app_ = std::make_unique<ClientApp>(gtk_, logger_);

        // Chosen before the server exists because the server learns its address from the
        // environment it is started with.
        address_ = select_local_address();
        SidecarCommand command;
        command.program = qorva::testing::built_program("app/qorva");
        command.env = {{"QORVA_BIND", address_.text()},
                       {"QORVA_WORKDIR", (dir_ / "work").string()},
                       {"QORVA_UI_ROOT", (dir_ / "ui").string()}};
        auto server = spawn_sidecar(command, [](const SidecarEvent&) {});
        // No value means the service answered. The window is opened only after that, or its first
        // load would meet a closed port.
        ASSERT_EQ(wait_for_local_service(address_, 20s), std::nullopt);
        // The application owns the server from here on, which is why resetting app_ in TearDown is
        // enough to stop it.
        ASSERT_TRUE(app_->state().store(std::move(server), address_));

        open_main_window(*app_, origin() + "/");
        ASSERT_NE(app_->main_window(), nullptr);
        // The tests run scripts in the page, so none may begin while it is still loading.
        ASSERT_TRUE(wait_loaded(origin() + "/"));
    }

    void TearDown() override {
        // Both checks matter when SetUp stopped halfway: TearDown runs then too, possibly without
        // an application or a window.
        if (app_ && app_->main_window() != nullptr) gtk_widget_destroy(GTK_WIDGET(app_->main_window()));
        pump_until([] { return true; });
        app_.reset();  // stops the server
        g_object_unref(gtk_);
    }

    // Without a closing slash; callers add the path.
    std::string origin() const { return "http://" + address_.text(); }
    // The web view is the window's single direct child. Putting a container between them would
    // break this cast and with it nearly every test here.
    WebKitWebView* view() const { return WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(app_->main_window()))); }

    bool wait_loaded(const std::string& uri) {
        return pump_until([&] {
            const char* current = webkit_web_view_get_uri(view());
            // The address is compared as well because an idle view may still be showing the page
            // before. For the same reason a test has to load an address that differs from the
            // current one.
            return !webkit_web_view_is_loading(view()) && current != nullptr && uri == current;
        });
    }

    // Calls the command from the page and answers any dialog it opens.
    PageResult call_from_page(GVariant* arguments, DialogAnswer& answer) {
        PageResult result;
        GVariantBuilder outer;
        g_variant_builder_init(&outer, G_VARIANT_TYPE("a{sv}"));
        // The entry's name becomes the name of the parameter the script below uses. The arguments
        // arrive with a floating reference, which the builder takes over, so nothing is freed
        // here.
        g_variant_builder_add(&outer, "{sv}", "args", arguments);
        // The function awaits the command's promise, so the callback comes only when the command
        // has answered. That can need a dialog to be dealt with first, which the loop further down
        // does.
        webkit_web_view_call_async_javascript_function(
            view(), "return await window.webkit.messageHandlers.save_export_archive.postMessage(args);", -1,
            g_variant_builder_end(&outer), nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* async, gpointer data) {
                // The callback is passed as a plain C function and can capture nothing, so the
                // result reaches it through the data pointer.
                auto& out = *static_cast<PageResult*>(data);
                GError* error = nullptr;
                JSCValue* value =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), async, &error);
                out.settled = true;
                // No value means the promise was rejected. The message may have other words around
                // the client's text, so most tests search in it instead of comparing the whole.
                if (value == nullptr) {
                    out.rejected = true;
                    out.text = error->message;
                    g_error_free(error);
                    return;
                }
                out.is_null = jsc_value_is_null(value);
                if (jsc_value_is_string(value)) {
                    char* text = jsc_value_to_string(value);
                    out.text = text;
                    g_free(text);
                }
                g_object_unref(value);
            },
            &result);
        // The loop sees an open dialog again on every turn. Remembering it makes sure each one is
        // counted and answered once.
        GtkFileChooser* answered = nullptr;
        GtkFileChooser* to_accept = nullptr;
        // The full path the chooser must report before Save is pressed: for the folder /tmp/out
        // and the name chosen.zip, /tmp/out/chosen.zip.
        const std::string wanted = (answer.folder / answer.name).string();
        EXPECT_TRUE(pump_until([&] {
            GtkFileChooser* dialog = open_save_dialog();
            if (dialog != nullptr && dialog != answered) {
                answered = dialog;
                ++answer.dialogs_seen;
                char* suggested = gtk_file_chooser_get_current_name(dialog);
                answer.suggested = suggested == nullptr ? "" : suggested;
                g_free(suggested);
                if (answer.kind == DialogAnswer::Kind::accept) {
                    gtk_file_chooser_set_current_folder(dialog, answer.folder.c_str());
                    gtk_file_chooser_set_current_name(dialog, answer.name.c_str());
                    to_accept = dialog;
                } else {
                    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
                }
            }
            // The chooser changes folder in the background. Save is pressed
            // only once the name resolves inside the new folder, as a person
            // would see it: pressed while the change is still under way, the
            // chooser may drop the press and stay open.
            if (to_accept != nullptr && to_accept == dialog) {
                // Returns a new string, or null while no file can be named yet, so it is checked
                // and then freed on each turn.
                char* chosen = gtk_file_chooser_get_filename(to_accept);
                const bool ready = chosen != nullptr && wanted == chosen;
                g_free(chosen);
                if (ready) {
                    // Cleared before the response is sent, so that Save is pressed only once even
                    // if the dialog stays for another turn.
                    to_accept = nullptr;
                    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
                }
            }
            return result.settled;
        }));
        return result;
    }

    // The page names its language, here Chinese unless told otherwise.
    static GVariant* save_arguments(const std::string& url, const std::string& file_name,
                                    const std::string& language = "zh") {
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&args, "{sv}", "url", g_variant_new_string(url.c_str()));
        g_variant_builder_add(&args, "{sv}", "fileName", g_variant_new_string(file_name.c_str()));
        g_variant_builder_add(&args, "{sv}", "language", g_variant_new_string(language.c_str()));
        // Returned with a floating reference that call_from_page hands on to its own builder. A
        // result that is used twice would need a reference of its own.
        return g_variant_builder_end(&args);
    }

    static inline TempDir* home = nullptr;
    static inline qorva::testing::Xvfb* xvfb = nullptr;
    TempDir dir_;
    // Apart from dir_, which the server, the log and the interface fill, so an empty folder here
    // proves that nothing was saved.
    TempDir out_;
    // The bytes written to the interface folder, kept to compare with the saved file.
    std::string archive_;
    GtkApplication* gtk_ = nullptr;
    SharedLogger logger_;
    std::unique_ptr<ClientApp> app_;
    LocalAddress address_;
};

// Background tasks hand their results (the page's reply among them) to the
// UI thread. The UI thread is between loop turns here, as it is most of the
// time while a test pumps the loop: the work must still wait for it.
TEST(ClientUiHandOff, WorkFromABackgroundThreadRunsOnTheUiThread) {
    // Neither a GTK application nor a logger is needed to pass work to the UI thread.
    ClientApp app(nullptr, nullptr);
    const auto ui_thread = std::this_thread::get_id();
    std::optional<std::thread::id> ran_on;
    // Joined at once, so the posting call has returned before the check below and no loop turn has
    // happened in between. GLib's g_main_context_invoke would fail here: it runs the work on the
    // calling thread whenever it can acquire the idle context.
    std::thread([&] { app.run_on_ui([&] { ran_on = std::this_thread::get_id(); }); }).join();
    EXPECT_FALSE(ran_on.has_value()) << "ran on the posting thread";
    // The first loop turns on this thread are what may run the work.
    ASSERT_TRUE(pump_until([&] { return ran_on.has_value(); }, 10s));
    EXPECT_EQ(*ran_on, ui_thread);
}

TEST_F(ClientWindow, IsTheMainWindowWithItsSettings) {
    GtkWindow* window = app_->main_window();
    EXPECT_STREQ(gtk_window_get_title(window), "Qorva");
    EXPECT_STREQ(gtk_widget_get_name(GTK_WIDGET(window)), "main");
    int width = 0, height = 0;
    // The size asked for, not the size on screen, which the display could change.
    gtk_window_get_default_size(window, &width, &height);
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 820);
    // The web view keeps its data in the user's data folder, under the application.
    EXPECT_TRUE(fs::is_directory(home->path() / "data/com.qorva.desktop/webview-v2"));
}

TEST_F(ClientWindow, SavesTheServersArchiveThroughTheSaveDialog) {
    // The name chosen differs from the one suggested, so the test can tell whether the file
    // follows the dialog or the page's argument.
    DialogAnswer answer{DialogAnswer::Kind::accept, out_.path(), "chosen.zip"};
    const auto result = call_from_page(save_arguments(origin() + "/export.zip", "guide.zip"), answer);
    ASSERT_FALSE(result.rejected) << result.text;
    EXPECT_EQ(answer.dialogs_seen, 1);
    EXPECT_EQ(answer.suggested, "guide.zip");
    // The page is answered with the full path of the saved file.
    EXPECT_EQ(result.text, (out_ / "chosen.zip").string());
    EXPECT_EQ(read_file_bytes(out_ / "chosen.zip"), archive_);
}

TEST_F(ClientWindow, CancellingTheDialogAnswersNull) {
    DialogAnswer answer{DialogAnswer::Kind::cancel};
    const auto result = call_from_page(save_arguments(origin() + "/export.zip", "guide.zip"), answer);
    // Cancelling is no error: the promise resolves, with null in place of a path.
    EXPECT_FALSE(result.rejected) << result.text;
    EXPECT_TRUE(result.is_null);
    EXPECT_EQ(answer.dialogs_seen, 1);
    EXPECT_TRUE(fs::is_empty(out_.path()));
}

TEST_F(ClientWindow, ForeignAddressesAreRefusedBeforeAnyDialog) {
    // The neighbouring port, for example 40001 for 40000. For 65535 the sum would not fit an
    // unsigned short, so port 1 is used.
    const unsigned short other_port = address_.port == 65535 ? 1 : address_.port + 1;
    // The last three differ from the server's address in one part each: the scheme, the port and
    // the host. Another loopback address is foreign too.
    for (const std::string& url : {std::string("http://example.com/export.zip"),
                                  "https://127.0.0.1:" + std::to_string(address_.port) + "/export.zip",
                                  "http://127.0.0.1:" + std::to_string(other_port) + "/export.zip",
                                  "http://127.0.0.2:" + std::to_string(address_.port) + "/export.zip"}) {
        // Set to accept, so an address that slipped through would really leave a file in the
        // folder checked at the end.
        DialogAnswer answer{DialogAnswer::Kind::accept, out_.path(), "x.zip"};
        const auto result = call_from_page(save_arguments(url, "x.zip"), answer);
        EXPECT_TRUE(result.rejected) << url;
        EXPECT_NE(result.text.find(kOnlyLocal), std::string::npos) << url << ": " << result.text;
        EXPECT_EQ(answer.dialogs_seen, 0) << url;
    }
    EXPECT_TRUE(fs::is_empty(out_.path()));
}

TEST_F(ClientWindow, ThePageCatchesTheErrorTextAsTheErrorMessage) {
    // The interface shows what it caught; the text must arrive as the
    // message, in the language the page named.
    const std::string script = "try { await window.webkit.messageHandlers.save_export_archive.postMessage("
                               "{url: 'http://example.com/x.zip', fileName: 'x.zip', language: 'en'}); return 'resolved'; }"
                               " catch (e) { return (e instanceof Error) + '|' + e.message; }";
    // Empty until the callback has run, so even an empty answer from the script would end the
    // wait.
    std::optional<std::string> caught;
    webkit_web_view_call_async_javascript_function(
        view(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* async, gpointer data) {
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), async,
                                                                                    nullptr);
            // The placeholder is duplicated so that both branches give memory that g_free may
            // release.
            char* text = value == nullptr ? g_strdup("<no value>") : jsc_value_to_string(value);
            *static_cast<std::optional<std::string>*>(data) = text;
            g_free(text);
            if (value != nullptr) g_object_unref(value);
        },
        &caught);
    ASSERT_TRUE(pump_until([&] { return caught.has_value(); }));
    // Compared as a whole, unlike the rejections seen from the native side: the page must get the
    // bare sentence with nothing around it.
    EXPECT_EQ(*caught, "true|Only files exported by the local server can be saved.");
}

TEST_F(ClientWindow, AMissingArchiveGivesTheHttpStatusAndNoFile) {
    DialogAnswer answer{DialogAnswer::Kind::accept, out_.path(), "x.zip"};
    const auto result = call_from_page(save_arguments(origin() + "/missing.zip", "x.zip"), answer);
    EXPECT_TRUE(result.rejected);
    EXPECT_NE(result.text.find("下载导出文件失败（HTTP 404 Not Found）"), std::string::npos) << result.text;
    // A failed download leaves no file under the chosen name, not even an empty one.
    EXPECT_FALSE(fs::exists(out_ / "x.zip"));

    // A fresh answer for the second call, made only to see the same failure in English.
    DialogAnswer again{DialogAnswer::Kind::accept, out_.path(), "x.zip"};
    const auto english = call_from_page(save_arguments(origin() + "/missing.zip", "x.zip", "en"), again);
    EXPECT_NE(english.text.find("Downloading the export failed (HTTP 404 Not Found)"), std::string::npos) << english.text;
}

TEST_F(ClientWindow, ArgumentsThatAreNotTextAreRefused) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    // Reaches the command as a number where a text is required.
    g_variant_builder_add(&args, "{sv}", "url", g_variant_new_int32(5));
    g_variant_builder_add(&args, "{sv}", "fileName", g_variant_new_string("x.zip"));
    DialogAnswer answer;
    auto result = call_from_page(g_variant_builder_end(&args), answer);
    EXPECT_TRUE(result.rejected);
    EXPECT_NE(result.text.find("invalid args for command save_export_archive"), std::string::npos) << result.text;

    // Ending a builder clears it, so it can be set up again. This time the url is right and
    // fileName is missing.
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "url", g_variant_new_string((origin() + "/export.zip").c_str()));
    result = call_from_page(g_variant_builder_end(&args), answer);
    EXPECT_TRUE(result.rejected);
    // The answer object served both calls, so this covers the wrong type and the missing name
    // together.
    EXPECT_EQ(answer.dialogs_seen, 0);
}

TEST_F(ClientWindow, PagesFromAnotherOriginCannotCallTheCommand) {
    // Gives the page that address without any request, so the view takes on a foreign origin
    // although the host does not exist.
    webkit_web_view_load_html(view(), "<p>elsewhere</p>", "http://example.invalid/");
    ASSERT_TRUE(wait_loaded("http://example.invalid/"));
    DialogAnswer answer{DialogAnswer::Kind::accept, out_.path(), "x.zip"};
    // The url asked for is one the client would accept, so the refusal can only come from the
    // calling page.
    const auto result = call_from_page(save_arguments(origin() + "/export.zip", "x.zip"), answer);
    EXPECT_TRUE(result.rejected);
    EXPECT_NE(result.text.find("not allowed on this page"), std::string::npos) << result.text;
    EXPECT_EQ(answer.dialogs_seen, 0);
}

// The command is judged on the frame that calls it, by its origin: the
// interface's own (scheme, host and port of the server the client started),
// nothing else, not even another loopback server or "localhost".
TEST_F(ClientWindow, OnlyPagesOfTheInterfacesOwnOriginMayCallTheCommand) {
    const unsigned short other_port = address_.port == 65535 ? 1 : address_.port + 1;
    // Each address differs from the interface's in one part: the host name, the port, the scheme.
    for (const std::string& page : {"http://localhost:" + std::to_string(address_.port) + "/",
                                   "http://127.0.0.1:" + std::to_string(other_port) + "/",
                                   "https://127.0.0.1:" + std::to_string(address_.port) + "/"}) {
        webkit_web_view_load_html(view(), "<p>another server</p>", page.c_str());
        ASSERT_TRUE(wait_loaded(page)) << page;
        // Should a dialog open after all, it is dismissed and counted, and the test fails without
        // waiting for its limit.
        DialogAnswer answer{DialogAnswer::Kind::cancel};
        const auto result = call_from_page(save_arguments(origin() + "/export.zip", "x.zip"), answer);
        EXPECT_TRUE(result.rejected) << page;
        EXPECT_NE(result.text.find("not allowed on this page"), std::string::npos) << page << ": " << result.text;
        EXPECT_EQ(answer.dialogs_seen, 0) << page;
    }
}

// Frames inside an interface page: one of the interface's own origin may
// call the command; a frame of another loopback server and a sandboxed
// frame (an opaque origin) may not, though the page that holds them is the
// interface's.
TEST_F(ClientWindow, FramesOfAnotherOriginInsideTheInterfaceCannotCallTheCommand) {
    // Each frame calls the command and tells the page what came of it.
    const auto frame_script = [&](const std::string& label) {
        // The label tells the frames apart. Each sends one message: unreachable if it has no
        // handler, otherwise resolved with the value or rejected with the reason. The target is
        // '*' so that the message arrives whatever origins the frame and its parent have.
        return "var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.save_export_archive;"
               "if (!h) parent.postMessage('" + label + ":unreachable', '*');"
               "else h.postMessage({url: '" + origin() + "/export.zip', fileName: '" + label + ".zip', language: 'en'})"
               ".then(function (v) { parent.postMessage('" + label + ":resolved:' + v, '*'); },"
               " function (e) { parent.postMessage('" + label + ":rejected:' + e.message, '*'); });";
    };
    // Served from the interface folder by the real server, which gives this frame the interface's
    // own origin.
    write_text_file(dir_ / "ui/own-frame.js", frame_script("own"));
    write_text_file(dir_ / "ui/own-frame.html", "<!doctype html><script src=\"/own-frame.js\"></script>");
    const LocalAddress other = select_local_address();
    const std::string other_page = "<!doctype html><script>" + frame_script("other") + "</script>";
    // A second loopback server that answers with one fixed page. The length is counted from the
    // finished text, so the labels can change freely.
    qorva::testing::StandIn other_server(other.port, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                                          std::to_string(other_page.size()) +
                                                          "\r\nConnection: close\r\n\r\n" + other_page);
    std::string sandboxed = "<script>" + frame_script("sandboxed") + "</script>";
    // The script goes into a srcdoc attribute in double quotes, which a bare quote would end.
    // Moving on by 6 skips the characters of the entity just written.
    for (std::size_t at = 0; (at = sandboxed.find('"', at)) != std::string::npos; at += 6) sandboxed.replace(at, 1, "&quot;");
    // The title is how the test reads the results. Sorting them makes it independent of which
    // frame answers first: other, own, sandboxed.
    const std::string page =
        "<!doctype html><html><head><title>waiting</title><script>var seen = [];"
        "addEventListener('message', function (event) { seen.push(String(event.data)); seen.sort();"
        " document.title = seen.join('|'); });</script></head><body>"
        "<iframe src=\"" + origin() + "/own-frame.html\"></iframe>"
        "<iframe src=\"http://" + other.text() + "/\"></iframe>"
        "<iframe sandbox=\"allow-scripts\" srcdoc=\"" + sandboxed + "\"></iframe></body></html>";
    // A path that differs from the page already loaded, so wait_loaded cannot take the old page
    // for this one, while the origin stays the interface's.
    const std::string holder = origin() + "/holder/";
    webkit_web_view_load_html(view(), page.c_str(), holder.c_str());
    ASSERT_TRUE(wait_loaded(holder));
    const auto title = [&] {
        const char* text = webkit_web_view_get_title(view());
        return std::string(text == nullptr ? "" : text);
    };
    // Every dialog a call opens is cancelled: the own frame's call answers null.
    int dialogs = 0;
    GtkFileChooser* cancelled = nullptr;
    ASSERT_TRUE(pump_until([&] {
        // The same dialog is seen again on later turns until it has closed, so it is remembered
        // and counted once.
        if (GtkFileChooser* dialog = open_save_dialog(); dialog != nullptr && dialog != cancelled) {
            cancelled = dialog;
            ++dialogs;
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        }
        const std::string now = title();
        // Three results are joined by two bars, so this holds once every frame has reported.
        return std::count(now.begin(), now.end(), '|') == 2;
    })) << title();
    const std::string seen = title();
    // Only the own frame's call may get as far as a dialog.
    EXPECT_EQ(dialogs, 1) << seen;
    std::vector<std::string> results;
    for (const auto piece : text::split_keeping_empty(seen, "|")) results.emplace_back(piece);
    ASSERT_EQ(results.size(), 3u) << seen;
    EXPECT_EQ(results[1], "own:resolved:null");
    // Both outcomes are fine for the foreign frames: they have no handler at all, or the command
    // refuses them. What they must not do is resolve.
    for (const std::string& result : {results[0], results[2]}) {
        EXPECT_TRUE(result.ends_with(":unreachable") ||
                    result.ends_with(":rejected:command save_export_archive is not allowed on this page"))
            << result;
    }
    EXPECT_TRUE(results[0].starts_with("other:")) << seen;
    EXPECT_TRUE(results[2].starts_with("sandboxed:")) << seen;
    EXPECT_TRUE(fs::is_empty(out_.path()));
}

// The interface frames the product's preview, and the preview links the
// saved website, whose custom code runs (in an opaque origin). Loaded in the
// window's frame, that code must not reach the client's commands, which
// would save any answer of the local server wherever the user is led to.
TEST_F(ClientWindow, CodeOfAPreviewedWebsiteCannotCallTheCommand) {
    const auto created = qorva::testing::http_exchange(
        address_.port, "POST", "/api/v1/products",
        R"({"name":"framed_site","environment":"local","documentLanguage":"en","accessUrl":"http://127.0.0.1:8080/","hasWebsite":true})",
        {"Content-Type: application/json"});
    ASSERT_EQ(created.status, 201) << created.body;
    // Read as a number and turned back into text, since it becomes part of the addresses below.
    const std::string id = std::to_string(nlohmann::json::parse(created.body)["id"].get<std::int64_t>());
    // Reports whether the handler is visible and, if so, really tries to save a file, as hostile
    // page code would.
    const std::string code =
        "<script>var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.save_export_archive;"
        "parent.postMessage(h ? 'reachable' : 'unreachable', '*');"
        "if (h) h.postMessage({url: '" + origin() + "/export.zip', fileName: 'planted.zip'}).then(function () {}, function () {});"
        "</script>";
    // Lists made up of name and value pairs become JSON objects. The extra pair of braces after
    // "content" therefore makes an array holding one component.
    const nlohmann::json site = {
        {"root", {{"props", nlohmann::json::object()}}},
        {"content", {{{"type", "CustomCode"}, {"props", {{"codes", {{"head", ""}, {"bodyEnd", code}}}}}}}}};
    const auto saved = qorva::testing::http_exchange(address_.port, "PUT", "/api/v1/products/" + id + "/website",
                                                     nlohmann::json{{"data", site}}.dump(),
                                                     {"Content-Type: application/json"});
    ASSERT_EQ(saved.status, 200) << saved.body;
    // Passes the frame's message on into the title, with a prefix that shows where it came from.
    write_text_file(dir_ / "ui/framed.js",
                    "addEventListener('message', function (event) { document.title = 'frame:' + event.data; });\n");
    write_text_file(dir_ / "ui/framed/index.html",
                    "<!doctype html><html><head><script src=\"/framed.js\"></script></head><body>"
                    "<iframe src=\"/preview/" + id + "/home/\"></iframe></body></html>");
    webkit_web_view_load_uri(view(), (origin() + "/framed/").c_str());
    ASSERT_TRUE(wait_loaded(origin() + "/framed/"));
    // Either the window refused the frame's page, or the page ran and said
    // whether it could reach the command.
    const std::string website = origin() + "/preview/" + id + "/home/";
    const auto title = [&] {
        const char* text = webkit_web_view_get_title(view());
        return std::string(text == nullptr ? "" : text);
    };
    // Waiting for either outcome lets a frame that did run fail the check below at once, with its
    // message, instead of using up the limit.
    ASSERT_TRUE(pump_until([&] {
        return title().starts_with("frame:") ||
               read_text_file(dir_ / "client.log").find("blocked loading " + website) != std::string::npos;
    }));
    // The holding page has no title of its own, so any text here was put there by the frame's
    // message.
    EXPECT_EQ(title(), "") << "the website's code ran in the window";
    EXPECT_EQ(open_save_dialog(), nullptr);
}

TEST_F(ClientWindow, NewWindowLinksOpenInTheBrowserOrAreBlocked) {
    WebKitSettings* settings = webkit_web_view_get_settings(view());
    // The script runs without a click, and WebKit would otherwise stop window.open before the
    // client is asked.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    const std::string web_link = "https://docs.example.com/guide";
    // One address of each kind: a web link for the browser, then a mail address and a local file,
    // which are both to be blocked.
    const std::string script = "window.open('" + web_link + "'); window.open('mailto:someone@example.com');"
                               "window.open('file:///etc/passwd'); return true;";
    bool done = false;
    webkit_web_view_call_async_javascript_function(
        view(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject*, GAsyncResult*, gpointer data) { *static_cast<bool*>(data) = true; }, &done);
    // The file address is asked for last, and the browser entry runs as a separate process, so the
    // log line and the file are both awaited.
    ASSERT_TRUE(pump_until([&] {
        const auto log = read_text_file(dir_ / "client.log");
        return done && log.find("blocked new window for file:///etc/passwd") != std::string::npos &&
               fs::exists(home->path() / "opened.txt");
    }));
    const auto log = read_text_file(dir_ / "client.log");
    EXPECT_NE(log.find(" warn  app blocked new window for mailto:someone@example.com\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" info  app opened " + web_link + " in default browser\n"), std::string::npos) << log;
    // The shell creates the file before it writes to it, so existing is not enough. The exact
    // comparison also shows that nothing but the web link reached the browser.
    ASSERT_TRUE(pump_until([&] { return read_text_file(home->path() / "opened.txt") == web_link + "\n"; }, 20s));
    // No window besides "main" was created.
    GList* windows = gtk_window_list_toplevels();
    int visible = 0;
    // Adds 1 for each visible window. Hidden top-level windows may exist without anyone having
    // opened them, so they do not count.
    for (GList* item = windows; item != nullptr; item = item->next) visible += gtk_widget_get_visible(GTK_WIDGET(item->data));
    g_list_free(windows);
    EXPECT_EQ(visible, 1);
}

}  // namespace
}  // namespace qorva::client
