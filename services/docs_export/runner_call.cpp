#include "services/docs_export/runner_call.hpp"

#include <charconv>

#include "services/docs_export/archive.hpp"

#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "os/child_process.hpp"
#include "services/docs_export/archive.hpp"
#include "services/docs_export/options.hpp"

namespace qorva::docs_export {
namespace {

constexpr std::chrono::milliseconds kCancelCheck{200};

std::string_view without_leading_white_space(std::string_view line) {
    std::size_t lead = 0;
    while (lead < line.size()) {
        const auto width = white_space_length_at(line, lead);
        if (width == 0) break;
        lead += width;
    }
    return line.substr(lead);
}

std::optional<DocsRunnerReply> read_reply_object(std::string_view line) {
    try {
        const Json value = parse_json_strict(trim_white_space(line));
        const RecordReader reader(value, "DocsExportRunnerResponse");
        DocsRunnerReply reply;
        reply.ok = reader.required<bool>("ok");
        if (reader.has_value("result")) {
            const auto result = reader.nested("result", "DocsExportRunnerResult");
            // A count the runner leaves out reads as 0; one that is not a
            // whole number of zero or more makes the reply invalid.
            reply.result = DocsRunnerResult{result.value_or<std::uint64_t>("pageCount", 0),
                                            result.value_or<std::uint64_t>("placeholderCount", 0)};
        }
        if (reader.has_value("error")) (void)reader.required<std::string>("error");
        if (reader.has_value("code")) reply.code = reader.required<std::string>("code");
        return reply;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string exit_text(const process::Exit& exit) {
    if (exit.signal != 0) return "ended by signal " + std::to_string(exit.signal);
    return "exited with status " + std::to_string(exit.code);
}

constexpr std::size_t kCauseKeep = 2048;

std::string stderr_text(const std::string& err) {
    if (err.empty()) return "nothing on standard error";
    std::string head = text::lossy(err.substr(0, kCauseKeep));
    return "standard error: " + head;
}

// The "error" text of the reply line, when it has one.
std::string reply_error_text(const std::string& out) {
    std::vector<std::string_view> lines = text::split_keeping_empty(out, "\n");
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (!without_leading_white_space(*it).starts_with('{')) continue;
        try {
            const Json value = parse_json_strict(trim_white_space(*it));
            const auto error = value.find("error");
            if (error != value.end() && error->is_string()) return text::lossy(error->get<std::string>().substr(0, kCauseKeep));
        } catch (const std::exception&) {
        }
        break;
    }
    return "no reason given";
}

// The system error number of a runner's "errno:<n>" code.
std::optional<int> runner_errno(std::string_view code) {
    constexpr std::string_view kLead = "errno:";
    if (!code.starts_with(kLead)) return std::nullopt;
    int number = 0;
    const auto digits = code.substr(kLead.size());
    const auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (failure != std::errc() || end != digits.data() + digits.size() || number <= 0) return std::nullopt;
    return number;
}

}  // namespace

std::optional<DocsRunnerReply> parse_docs_export_reply(std::string_view output) {
    std::vector<std::string_view> lines = text::split_keeping_empty(output, "\n");
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        std::string_view line = *it;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!without_leading_white_space(line).starts_with('{')) continue;
        return read_reply_object(line);
    }
    return std::nullopt;
}

DocsRunnerReply run_docs_runner(const DocsRunnerCall& call) {
    process::Options options;
    options.argv = {call.node.string(), call.entry_script.string()};
    options.working_dir = call.runner_root.string();
    options.stdin_pipe = true;
    options.out.collect_cap = kRunnerOutKeep;
    options.out.keep = process::OutputOptions::Keep::tail;
    options.err.collect_cap = kRunnerErrKeep;
    options.err.keep = process::OutputOptions::Keep::head;

    std::optional<process::Child> child;
    try {
        child.emplace(std::move(options));
    } catch (const std::exception& failure) {
        throw bad_gateway_with_detail("docs.runnerFailed", failure.what());
    }
    if (!child->write(call.request_line + "\n")) throw internal_error_from("the runner's input closed early");
    child->close_stdin();

    // The time-out counts from the written request; the wait is cut into
    // slices so a cancelled job ends its runner without waiting it out.
    const auto deadline = std::chrono::steady_clock::now() + call.timeout;
    std::optional<process::Exit> exit;
    while (!exit) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        if (call.stopped && call.stopped()) {
            child->kill();
            child->wait();
            throw internal_error_from("docs export cancelled");
        }
        exit = child->wait_for(std::min<std::chrono::milliseconds>(
            kCancelCheck, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                              std::chrono::milliseconds(1)));
    }
    if (!exit) {
        child->kill();
        child->wait();
        throw bad_gateway_with_detail(
            "docs.exportTimeout",
            "the runner gave no answer within " + std::to_string(call.timeout.count()) + " ms and was ended");
    }
    // The exit status is not looked at: a reply that says "ok" counts.
    const auto result = child->result();
    const auto reply = parse_docs_export_reply(text::lossy(result.out));
    if (!reply) {
        logger(kLogTarget)->error(
            "docs export runner returned invalid output code=docs.runnerInvalidOutput "
            "description=Docs export runner returned invalid output.");
        // Why: how it ended and the start of what it wrote to standard error.
        throw bad_gateway_with_detail("docs.runnerFailed", "the runner " + exit_text(*exit) + " without a reply line; " +
                                                               stderr_text(result.err));
    }
    if (!reply->ok) {
        // The runner refuses a folder the archive could not hold before it copies it.
        if (reply->code == "exportTooLarge") throw export_too_large(std::nullopt);
        // A system error the runner met (no room for the site) is named as
        // the server names its own.
        if (const auto number = reply->code ? runner_errno(*reply->code) : std::nullopt) {
            if (storage_error_of(*number)) {
                throw storage_failure(*number, "the runner met: " + reply_error_text(result.out));
            }
        }
        // The runner's own reason is for the log only, never for the client.
        throw bad_gateway_with_detail("docs.exportFailed", "the runner refused: " + reply_error_text(result.out));
    }
    if (reply->result) {
        logger(kLogTarget)->info("exported product docs page_count={} placeholder_count={}", reply->result->page_count,
                                 reply->result->placeholder_count);
    }
    return *reply;
}

}  // namespace qorva::docs_export
