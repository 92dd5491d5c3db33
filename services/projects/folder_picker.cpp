/*
 * Runs zenity's folder dialog as a child process and turns its exit code and output into a JSON
 * answer. The checks go in order: a display, the start of the process, the cancel code, other
 * failures, and last the path on standard output. A failure to run the process also comes back as
 * an answer, not as an exception.
 */
#include "services/projects/folder_picker.hpp"

#include <cstdlib>
#include <system_error>

#include "os/child_process.hpp"
#include "core/text.hpp"

namespace qorva {
namespace {

constexpr const char* kDialogTitle = "选择项目根目录";

// zenity answers 1 when the dialog is closed without a choice.
constexpr int kZenityCancelled = 1;

Json error_answer(std::string_view code, std::string_view message) {
    Json out = Json::object();
    out["status"] = "error";
    out["code"] = std::string(code);
    out["message"] = std::string(message);
    return out;
}

// Accepts either an X11 or a Wayland display. A variable that is set but empty counts as missing.
bool has_display() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

}  // namespace

Json select_project_folder() {
    if (!has_display()) return error_answer("project.pickerUnavailable", "no graphical display is available");
    process::Options options;
    std::string title = "--title=";
    title.append(kDialogTitle);
    options.argv.emplace_back("zenity");
    options.argv.emplace_back("--file-selection");
    options.argv.emplace_back("--directory");
    options.argv.push_back(std::move(title));
    options.out.collect_cap = 64 * 1024;
    options.err.collect_cap = 64 * 1024;
    process::Result result;
    // std::system_error derives from std::exception, so its handler has to come first; otherwise a
    // failed start would be answered as "project.pickerFailed".
    try {
        result = process::run(std::move(options));
    } catch (const std::system_error& failure) {
        return error_answer("project.pickerUnavailable", failure.code().message());
    } catch (const std::exception& failure) {
        return error_answer("project.pickerFailed", failure.what());
    }
    Json out = Json::object();
    // Has to precede the general exit check, which would report a closed dialog as an error. A run
    // that timed out is not taken for a cancellation, even with code 1.
    if (result.exit.code == kZenityCancelled && !result.exit.timed_out) {
        out["status"] = "cancelled";
        return out;
    }
    if (!result.exit.ok()) {
        return error_answer("project.pickerUnavailable", trim_white_space(text::lossy(result.err)));
    }
    // `chosen` is only a view, so this string has to live until the path is copied into the
    // answer.
    std::string path = text::lossy(result.out);
    // zenity ends the chosen path with a line break.
    const std::string_view chosen = trim_white_space(path);
    // A successful exit without a path counts as cancelled, so "ok" never carries an empty path.
    if (chosen.empty()) {
        out["status"] = "cancelled";
        return out;
    }
    out["status"] = "ok";
    out["path"] = std::string(chosen);
    return out;
}

}  // namespace qorva
