/*
 * Shows the desktop's folder dialog through a PowerShell child process and turns the outcome into
 * a value, and converts optional settings between text, booleans and JSON. The functions share no
 * state and can be called in any order.
 */
#include "services/host/host_helpers.hpp"

#include "os/child_process.hpp"
#include "core/text.hpp"

namespace qorva {

FolderPick pick_folder_with_powershell(std::string_view description) {
    std::string escaped;
    for (const char c : description) {
        escaped += c;
        if (c == '\'') escaped += '\'';
    }
    const std::string script =
        "Add-Type -AssemblyName System.Windows.Forms; $dialog = New-Object System.Windows.Forms.FolderBrowserDialog; "
        "$dialog.Description = '" +
        escaped +
        "'; if ($dialog.ShowDialog() -eq [System.Windows.Forms.DialogResult]::OK) { "
        "[Console]::Write($dialog.SelectedPath) }";
    process::Options options;
    options.argv = {"powershell", "-NoProfile", "-Command", script};
    try {
        const auto result = process::run(std::move(options));
        // A non-zero exit is a failure told in the child's own error output, trimmed.
        if (result.exit.code != 0) return FolderPickFailure{std::string(trim_white_space(text::lossy(result.err)))};
        const std::string out = text::lossy(result.out);
        const auto chosen = trim_white_space(out);
        // The script writes a path only after OK, so a clean exit with blank output means the
        // dialog was cancelled.
        if (chosen.empty()) return std::optional<std::string>();
        return std::optional<std::string>(std::string(chosen));
    } catch (const std::exception& error) {
        return FolderPickFailure{error.what()};
    }
}

std::optional<bool> parse_bool_text(std::string_view text) {
    // " TRUE " becomes "true" and answers true; "yes" or empty text matches neither pair and stays
    // unset.
    const std::string value = text::ascii_lower(trim_white_space(text));
    if (value == "1" || value == "true") return true;
    if (value == "0" || value == "false") return false;
    return std::nullopt;
}

Json optional_text_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace qorva
