/*
 * Works out from a reported command line which program ran, by cutting the text rather than
 * parsing shell grammar. The wrapper is taken off first, then the last segment gives the program
 * name, and that name together with the exit code decides whether a failure is only an empty
 * result. For "/bin/bash -lc 'cd x && rg foo'" the steps give "cd x && rg foo", then "rg", so exit
 * code 1 counts as no match.
 */
#include "services/agent/shell_command.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "core/text.hpp"

namespace qorva::agent {

namespace {

bool is_quote(char c) { return c == '\'' || c == '"'; }

// Each end is stripped on its own, since a word cut from a quoted text may carry only one of its
// quotes.
std::string_view strip_quotes(std::string_view text) {
    while (!text.empty() && is_quote(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_quote(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view strip_leading_quotes(std::string_view text) {
    while (!text.empty() && is_quote(text.front())) text.remove_prefix(1);
    return text;
}

std::string_view trim_start(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        // The width can exceed one byte, so a wide space is removed whole; zero means that no
        // white space starts here.
        const auto width = white_space_length_at(text, at);
        if (width == 0) break;
        at += width;
    }
    return text.substr(at);
}

// The next word of `text` and the rest after it.
std::pair<std::string_view, std::string_view> next_word(std::string_view text) {
    text = trim_start(text);
    std::size_t at = 0;
    while (at < text.size() && white_space_length_at(text, at) == 0) ++at;
    // The rest keeps its leading white space, which the next call skips; an empty word means
    // nothing is left.
    return {text.substr(0, at), text.substr(at)};
}

std::string_view after_last_separator(std::string_view text) {
    // Both separators count, so "/bin/bash" gives "bash" and "C:\tools\rg.exe" gives "rg.exe".
    const auto slash = text.find_last_of("/\\");
    return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

std::string inner_after(std::string_view rest) {
    auto inner = strip_leading_quotes(trim_start(rest));
    while (!inner.empty() && is_quote(inner.back())) inner.remove_suffix(1);
    return std::string(inner);
}

// Yields a value only for a known shell followed by a short option group containing "c"; otherwise
// the caller tries the Windows forms.
std::optional<std::string> strip_posix_wrapper(std::string_view command) {
    const auto text = trim_start(command);
    auto [token, rest] = next_word(text);
    if (text.empty() || token.empty()) return std::nullopt;
    const std::string name = text::ascii_lower(after_last_separator(strip_quotes(token)));
    static constexpr std::array<std::string_view, 6> kShells{"sh", "bash", "zsh", "ksh", "dash", "fish"};
    if (std::find(kShells.begin(), kShells.end(), name) == kShells.end()) return std::nullopt;
    while (true) {
        auto [word, after] = next_word(rest);
        // Words ran out without such an option, as in "bash run.sh", so there is no inner command.
        if (word.empty()) return std::nullopt;
        rest = after;
        // Long options such as "--norc" and plain words are passed over, so their letters are
        // never taken for the "c" flag.
        if (word.size() < 2 || word[0] != '-' || word.starts_with("--")) continue;
        const auto letters = word.substr(1);
        const bool all_letters = std::all_of(letters.begin(), letters.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        });
        // The flag may be grouped with others: "-c", "-lc" and "-ec" all match, and what follows
        // is the command.
        if (all_letters && letters.find('c') != std::string_view::npos) return inner_after(rest);
    }
}

}  // namespace

// One layer is removed, with the POSIX form tried first.
std::string strip_shell_wrapper(std::string_view command) {
    if (auto inner = strip_posix_wrapper(command)) return *inner;
    const std::string lower = text::ascii_lower(command);
    const bool windows_shell = lower.find("powershell") != std::string::npos || lower.find("pwsh") != std::string::npos ||
                               lower.find("cmd.exe") != std::string::npos || lower.starts_with("cmd ");
    if (!windows_shell) return std::string(command);
    for (const std::string_view marker : {"-command", " /c ", " /k "}) {
        const auto at = lower.find(marker);
        // The position found in the lowered copy cuts the original, so lowering must not shift
        // bytes; the inner command keeps its letter case.
        if (at != std::string::npos) return inner_after(command.substr(at + marker.size()));
    }
    return std::string(command);
}

std::string split_command_segments(std::string_view command) {
    // The second cut works on what the first left: "cd x && make; ls" becomes " make; ls" and then
    // " ls".
    if (const auto at = command.rfind("&&"); at != std::string_view::npos) command = command.substr(at + 2);
    if (const auto at = command.rfind(';'); at != std::string_view::npos) command = command.substr(at + 1);
    auto name = after_last_separator(strip_quotes(next_word(command).first));
    while (name.ends_with(".exe")) name.remove_suffix(4);
    return text::ascii_lower(name);
}

bool is_no_match_exit(std::string_view command, std::optional<int> exit_code) {
    // A missing exit code also compares unequal to 1, so it is never read as "nothing found".
    if (exit_code != 1) return false;
    const std::string inner = strip_shell_wrapper(command);
    const std::string name = split_command_segments(inner);
    static constexpr std::array<std::string_view, 15> kSearches{
        "rg",   "ag",      "ack",       "dir",         "grep",          "find",         "type", "egrep",
        "fgrep", "where", "findstr", "test-path", "get-content", "select-string", "get-childitem"};
    if (std::find(kSearches.begin(), kSearches.end(), name) != kSearches.end()) return true;
    if (name != "git") return false;
    // For git the subcommand decides: "git grep foo" qualifies, while "git commit" with exit code
    // 1 remains a failure.
    const auto second = text::ascii_lower(strip_quotes(next_word(next_word(inner).second).first));
    return second == "grep" || second == "diff" || second == "status";
}

}  // namespace qorva::agent
