#include "client/app.hpp"

#include <gtk/gtk.h>

namespace qorva::client {
namespace {

gboolean run_posted(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void drop_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

ClientApp::ClientApp(GtkApplication* gtk, SharedLogger logger) : gtk_(gtk), logger_(std::move(logger)) {}

ClientApp::~ClientApp() { join_tasks(); }

void ClientApp::run_on_ui(std::function<void()> work) {
    // Always queued on the default context, never run in place:
    // g_main_context_invoke would run it on the calling thread whenever that
    // thread can acquire the context, which a background task can do each
    // time the UI thread is between loop turns.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_posted, new std::function<void()>(std::move(work)), drop_posted);
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

void ClientApp::spawn_task(std::function<void(std::stop_token)> work) {
    std::lock_guard lock(tasks_mutex_);
    tasks_.emplace_back(std::move(work));
}

void ClientApp::request_exit(int code) {
    exit_code_.store(code);
    run_on_ui([this] { g_application_quit(G_APPLICATION(gtk_)); });
}

void ClientApp::join_tasks() {
    std::vector<std::jthread> tasks;
    {
        std::lock_guard lock(tasks_mutex_);
        tasks.swap(tasks_);
    }
    for (auto& task : tasks) task.request_stop();
    tasks.clear();  // joins
}

}  // namespace qorva::client
