// One docs render by our Node runner: a child process of its own that reads
// one request line, writes the site into "outDir", prints its reply line
// last and exits.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qorva::docs_export {

inline constexpr std::chrono::seconds kRunnerReplyTimeout{120};
// What is kept of the runner's output: the reply is its last line, so the
// tail of standard output; the start of standard error says why it failed.
inline constexpr std::size_t kRunnerOutKeep = 1u << 20;
inline constexpr std::size_t kRunnerErrKeep = 64u << 10;

struct DocsRunnerResult {
    std::uint64_t page_count = 0;
    std::uint64_t placeholder_count = 0;
};

struct DocsRunnerReply {
    bool ok = false;
    std::optional<DocsRunnerResult> result;
    std::optional<std::string> code;  // why the runner refused, when it says
};

// The reply in the runner's standard output: the last line whose text, after
// leading white space, begins with "{", read whole as one reply object.
// Nothing when there is no such line or it is not a valid reply.
std::optional<DocsRunnerReply> parse_docs_export_reply(std::string_view output);

struct DocsRunnerCall {
    std::filesystem::path node;
    std::filesystem::path entry_script;
    std::filesystem::path runner_root;
    std::string request_line;  // without its "\n"
    std::chrono::milliseconds timeout = kRunnerReplyTimeout;
    // Asked while the runner works: true ends its process group at once
    // (a cancelled job, a client that hung up).
    std::function<bool()> stopped;
};

// Runs the runner and reads its reply. Throws ApiError: 502
// "docs.runnerFailed" (cannot start, no or invalid reply), 502
// "docs.exportTimeout" (no exit within the time-out, after the request was
// written; the whole group is ended), 400 "docs.exportTooLarge" (the docs
// folder holds more than an archive can, code "exportTooLarge"), 502
// "docs.exportFailed" ("ok" false otherwise; the runner's own error text is
// never passed on).
DocsRunnerReply run_docs_runner(const DocsRunnerCall& call);

}  // namespace qorva::docs_export
