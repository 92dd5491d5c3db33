/*
 * Lets web pages ask the client to save an export archive and hands the outcome back to their
 * promise. A call passes from the page's script to the client's script, on to on_message and then
 * to dispatch_client_command, which judges the frame's origin before it looks for the command in
 * kCommands. The save command checks the address, shows a file dialog, downloads in a task and
 * comes back to the UI thread to answer. From the dispatch on, one shared PendingReply travels
 * along that path.
 */
#include "client/save_command.hpp"

#include <array>
#include <memory>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "client/app.hpp"
#include "client/save_export.hpp"
#include "client/shell_config.hpp"

namespace qorva::client {
namespace {

// Keeps the page's reply (and the script context its values belong to)
// alive while the dialog and the download run.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;

    // Takes its own reference to the reply and to the context, so both outlast the signal handler
    // that delivered them. The context is read from the arguments, so a value is needed even when
    // the call has none.
    PendingReply(WebKitScriptMessageReply* r, JSCValue* value)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))) {}
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    // A copy would release the same two references twice; holders share one object through
    // shared_ptr instead.
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    void fail(const std::string& text) { webkit_script_message_reply_return_error_message(reply, text.c_str()); }
    void answer_text(const std::string& text) {
        // The new value belongs to this function, hence the unref once WebKit has been handed it.
        JSCValue* value = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    }
    void answer_null() {
        JSCValue* value = jsc_value_new_null(context);
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    }
};

// What the dialog's response needs, kept on the heap because save_export_archive returns while the
// dialog is still open. The url is a copy, since on_message releases its hold on the arguments
// when it ends.
struct SaveRequest {
    ClientApp* app;
    std::shared_ptr<PendingReply> pending;
    std::string url;
    ClientLanguage language;  // the interface's, for the failure texts
};

// Gives the member only when it is present and already a string: a url of 5 yields nothing, not
// "5", as jsc_value_to_string alone would convert it. An empty string counts as present. Callers
// make sure first that the value is an object.
std::optional<std::string> string_member(JSCValue* object, const char* name) {
    if (!jsc_value_object_has_property(object, name)) return std::nullopt;
    JSCValue* member = jsc_value_object_get_property(object, name);
    std::optional<std::string> text;
    if (jsc_value_is_string(member)) {
        char* raw = jsc_value_to_string(member);
        text = raw;
        g_free(raw);
    }
    g_object_unref(member);
    return text;
}

void on_dialog_response(GtkNativeDialog* dialog, int response, gpointer data) {
    // Takes over the request allocated in save_export_archive, so each return below frees it.
    std::unique_ptr<SaveRequest> request(static_cast<SaveRequest*>(data));
    // The chooser has to be asked before it is destroyed. Any response other than accept leaves
    // the file null and ends as a cancel.
    GFile* file = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)) : nullptr;
    gtk_native_dialog_destroy(dialog);
    // Destroying a native dialog does not drop the reference gtk_file_chooser_native_new gave out,
    // so it is released here.
    g_object_unref(dialog);
    if (response != GTK_RESPONSE_ACCEPT) {
        request->pending->answer_null();
        return;
    }
    // g_file_get_path gives null for a location without a local path, so that case and a missing
    // file share one failure.
    char* raw_path = file == nullptr ? nullptr : g_file_get_path(file);
    if (file != nullptr) g_object_unref(file);
    if (raw_path == nullptr) {
        request->pending->fail(
            word({ClientMessage::SaveLocationInvalid, {"the chosen location is not a local file"}}, request->language));
        return;
    }
    const std::filesystem::path target(raw_path);
    g_free(raw_path);

    ClientApp& app = *request->app;
    // The task copies what it needs because the request dies when this function returns. The app
    // is held by reference, which relies on run_client calling join_tasks before the app leaves
    // its scope. The lambda is mutable so that pending can be moved out: a copy left behind could
    // be the last one and release the reply on the task's thread.
    app.spawn_task([&app, pending = request->pending, url = request->url, language = request->language,
                    target](std::stop_token stop) mutable {
        // An empty saved marks the failure, so no separate flag is carried to the UI thread.
        std::optional<std::string> saved;
        std::string failure;
        try {
            saved = download_export_archive(url, target, stop);
        } catch (const SaveError& error) {
            failure = word(error.text(), language);
        }
        // The reply is answered and released on the UI thread only.
        app.run_on_ui([pending = std::move(pending), saved, failure] {
            if (saved) {
                pending->answer_text(*saved);
            } else {
                pending->fail(failure);
            }
        });
    });
}

// Returns before the outcome is known: refusals are answered here, the rest by on_dialog_response
// or the task it starts.
void save_export_archive(ClientApp& app, JSCValue* arguments, const std::shared_ptr<PendingReply>& pending) {
    const auto url = jsc_value_is_object(arguments) ? string_member(arguments, "url") : std::nullopt;
    const auto file_name = jsc_value_is_object(arguments) ? string_member(arguments, "fileName") : std::nullopt;
    if (!url || !file_name) {
        pending->fail("invalid args for command save_export_archive: \"url\" and \"fileName\" must be text");
        return;
    }
    // The page names the interface's language; a page that does not, the user's locale.
    const auto tag = string_member(arguments, "language");
    // Reading the tag needs no object check, because arguments that are not an object gave no url
    // and the call has already returned.
    const ClientLanguage language = tag ? language_from_tag(*tag) : language_from_environment();
    // Refused addresses never open the dialog.
    try {
        // Without a server address there is nothing to compare with, so the call is refused with
        // the same text as a foreign address, through the same handler.
        const auto server = app.state().address();
        if (!server) throw SaveError({ClientMessage::OnlyLocalExports, {}});
        check_export_url(*url, *server);
    } catch (const SaveError& error) {
        pending->fail(word(error.text(), language));
        return;
    }
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(nullptr, app.main_window(), GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    // The download replaces the target, so the question about an existing file has to be asked
    // here.
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), file_name->c_str());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // Ownership passes to on_dialog_response as a raw pointer, because a signal carries only a
    // gpointer. The handler is connected before the dialog is shown, so no response can be missed.
    auto* request = new SaveRequest{&app, pending, *url, language};
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), request);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// The pages reach the commands through two scripts the client puts into
// every frame. In the pages' own world, `window.webkit.messageHandlers.<name>
// .postMessage(args)` hands the call to the client's world as an event and
// settles with its answer; in the client's world, where no page script runs,
// the call goes on to the client together with the origin of the frame it
// came from, which the client judges. The message handlers themselves exist
// in the client's world only.
constexpr char kPageWorldScript[] = R"js((() => {
  if (window.webkit !== undefined) return;
  const pending = new Map();
  let next = 0;
  window.addEventListener('qorva-client-reply', (event) => {
    let reply;
    try { reply = JSON.parse(String(event.detail)); } catch (error) { return; }
    const waiting = reply && pending.get(reply.id);
    if (!waiting) return;
    pending.delete(reply.id);
    if (typeof reply.error === 'string') waiting.reject(new Error(reply.error));
    else waiting.resolve(reply.value);
  });
  const handler = (name) => Object.freeze({
    postMessage(args) {
      return new Promise((resolve, reject) => {
        const id = ++next;
        let detail;
        try {
          detail = JSON.stringify({ id, name, args: args === undefined ? null : args });
        } catch (error) {
          reject(error);
          return;
        }
        pending.set(id, { resolve, reject });
        window.dispatchEvent(new CustomEvent('qorva-client-call', { detail }));
      });
    },
  });
  const handlers = {};
  for (const name of NAMES) handlers[name] = handler(name);
  Object.defineProperty(window, 'webkit', { value: Object.freeze({ messageHandlers: Object.freeze(handlers) }) });
})();)js";

// The two worlds share the DOM but not their script objects, so calls and replies cross as JSON
// text in an event's detail. The id pairs them: call 1 settles with a detail such as
// {"id":1,"value":null}. An undefined value is sent as null, since JSON.stringify would drop the
// key.
constexpr char kClientWorldScript[] = R"js((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers) return;
  const answer = (id, reply) => window.dispatchEvent(
    new CustomEvent('qorva-client-reply', { detail: JSON.stringify(Object.assign({ id }, reply)) }));
  window.addEventListener('qorva-client-call', (event) => {
    let call;
    try { call = JSON.parse(String(event.detail)); } catch (error) { return; }
    if (!call || typeof call.id !== 'number') return;
    if (NAMES.indexOf(call.name) < 0) {
      answer(call.id, { error: 'command ' + String(call.name) + ' not found' });
      return;
    }
    handlers[call.name].postMessage({ origin: location.origin, args: call.args }).then(
      (value) => answer(call.id, { value: value === undefined ? null : value }),
      (error) => answer(call.id, { error: String(error && error.message !== undefined ? error.message : error) }));
  });
})();)js";

using CommandHandler = void (*)(ClientApp&, JSCValue*, const std::shared_ptr<PendingReply>&);
struct Command {
    const char* name;
    CommandHandler run;
};
// The one table behind the registration, the scripts' list of names and the dispatch, so a new
// command needs its entry here and no change in those three.
constexpr std::array kCommands{Command{kSaveExportArchiveCommand, save_export_archive}};

// Tells the shared on_message which command its signal connection serves.
struct Registration {
    ClientApp* app;
    const char* name;
};

// A message that is not an object goes on with an empty origin, which the dispatch refuses, so it
// still gets an answer. Returning TRUE tells WebKit that the reply is taken care of, even if it
// comes later.
gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    const auto* registration = static_cast<const Registration*>(data);
    const bool whole = jsc_value_is_object(message);
    const auto origin = whole ? string_member(message, "origin") : std::nullopt;
    // Both branches give a reference owned here, so the one unref below fits either.
    JSCValue* arguments = whole ? jsc_value_object_get_property(message, "args")
                                : jsc_value_new_null(jsc_value_get_context(message));
    dispatch_client_command(*registration->app, registration->name, origin.value_or(""), arguments, reply);
    g_object_unref(arguments);
    return TRUE;
}

// `script` with the command names where it says NAMES.
std::string with_command_names(std::string_view script) {
    // Builds a JavaScript array: names a and b give ["a","b"]. A length above 1 means something
    // already follows the bracket, so a comma is due.
    std::string names = "[";
    for (const auto& command : kCommands) names += (names.size() > 1 ? ",\"" : "\"") + std::string(command.name) + "\"";
    names += "]";
    std::string out(script);
    // The search resumes behind the inserted list, so a command name that itself contained the
    // placeholder would not be expanded again. The 5 is the placeholder's length.
    for (std::size_t at = out.find("NAMES"); at != std::string::npos; at = out.find("NAMES", at + names.size())) {
        out.replace(at, 5, names);
    }
    return out;
}

// A null world means the page's own. Injection at document start puts the script in place before
// the page's scripts run. The manager keeps its own reference, so the local one is dropped.
void add_script(WebKitUserContentManager* manager, std::string_view source, const char* world) {
    const std::string text = with_command_names(source);
    WebKitUserScript* script =
        world == nullptr ? webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
                         : webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr,
                                                            nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

}  // namespace

void register_client_commands(ClientApp& app, WebKitUserContentManager* manager) {
    add_script(manager, kPageWorldScript, nullptr);
    add_script(manager, kClientWorldScript, kClientScriptWorld);
    for (const auto& command : kCommands) {
        webkit_user_content_manager_register_script_message_handler_with_reply(manager, command.name,
                                                                               kClientScriptWorld);
        // The detail after "::" limits each connection to its own command's messages.
        const std::string signal = std::string("script-message-with-reply-received::") + command.name;
        // The Registration lives as long as the connection; GLib calls the deleter when the
        // handler goes away.
        g_signal_connect_data(manager, signal.c_str(), G_CALLBACK(on_message), new Registration{&app, command.name},
                              [](gpointer data, GClosure*) { delete static_cast<Registration*>(data); },
                              GConnectFlags{});
    }
}

void dispatch_client_command(ClientApp& app, std::string_view name, std::string_view origin, JSCValue* arguments,
                             WebKitScriptMessageReply* reply) {
    // Made before the checks, so that refusals too can be answered through it.
    auto pending = std::make_shared<PendingReply>(reply, arguments);
    // Only a frame of the interface's own origin may call commands, whatever
    // page holds it: the main view's address says nothing of its frames.
    const auto server = app.state().address();
    // The origin is judged before the name, so a foreign frame gets the same refusal whether or
    // not the command exists.
    if (!server || !is_interface_origin(origin, *server)) {
        pending->fail("command " + std::string(name) + " is not allowed on this page");
        return;
    }
    for (const auto& command : kCommands) {
        if (name == command.name) {
            command.run(app, arguments, pending);
            return;
        }
    }
    pending->fail("command " + std::string(name) + " not found");
}

}  // namespace qorva::client
