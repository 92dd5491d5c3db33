#include "services/exploration/runner/runner_session.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <string>
#include <variant>

#include "config/config.hpp"
#include "http/connection_timeouts.hpp"
#include "os/child_process.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/secret_index.hpp"
#include "services/exploration/runner/runner_failure.hpp"
#include "services/exploration/runner/runner_location.hpp"
#include "core/text.hpp"

namespace qorva::exploration {

std::chrono::milliseconds default_runner_command_limit() { return connection_timeouts().runner_command; }

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kLogTarget = "qorva::services::exploration::runner_session";
constexpr std::size_t kStderrLineCap = 64u << 10;
constexpr std::size_t kAnswerNestingLimit = 128;
// The runner refuses a request carrying more secrets than this
// (runner/lib/protocol.js); more wait for the next browser or mobile requests.
constexpr std::size_t kSecretsPerRequest = 256;

// A runner line that could not be an answer: logged by its code, never by its text.
void log_invalid_line() {
    const std::string_view code = "exploration.runnerProtocolInvalid";
    logger(kLogTarget)->warn("ignoring invalid agent-qorva protocol line code={} description={}", code,
                             message_from_code(code));
}

struct Answer {
    std::uint64_t id = 0;
    bool ok = false;
    Json result;
    std::optional<std::string> code;
    std::string error;
};

std::optional<Answer> read_answer(std::string_view line) {
    try {
        const Json value = parse_json_strict(trim_white_space(line), kAnswerNestingLimit);
        if (!value.is_object()) return std::nullopt;
        const auto id = value.find("id");
        const auto ok = value.find("ok");
        if (id == value.end() || ok == value.end() || !id->is_number_unsigned() || !ok->is_boolean()) {
            // A non-negative integer arrives as unsigned; anything else is no request id.
            return std::nullopt;
        }
        Answer answer;
        answer.id = id->get<std::uint64_t>();
        answer.ok = ok->get<bool>();
        if (const auto result = value.find("result"); result != value.end()) answer.result = *result;
        if (const auto error = value.find("error"); error != value.end()) {
            if (!error->is_string()) return std::nullopt;
            answer.error = error->get<std::string>();
        }
        if (const auto code = value.find("code"); code != value.end()) {
            if (!code->is_string()) return std::nullopt;
            answer.code = code->get<std::string>();
        }
        return answer;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

constexpr std::size_t kReasonCap = 500;

// The runner's code as a word the interface may look up: ASCII letters and
// digits, at most 64 of them; anything else is no code.
std::string plain_runner_code(std::string_view code) {
    if (code.empty() || code.size() > 64) return {};
    for (const char c : code) {
        if (!(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9')) return {};
    }
    return std::string(code);
}

}  // namespace

std::string bounded_runner_reason(std::string_view text) {
    std::string out;
    out.reserve(std::min(text.size(), kReasonCap));
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        out += byte < 0x20 || byte == 0x7f ? ' ' : c;
    }
    out = std::string(trim_white_space(out));
    if (out.size() > kReasonCap) {
        std::size_t cut = kReasonCap;
        // Back to the first byte of a character.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    return out;
}

// What the stdout reader and the sending holder share.
struct RunnerSession::Io {
    struct Failure {
        ApiError error;
        bool breaks_session = false;  // a line over the cap: the session is unhealthy
        std::string reason;           // the runner's own account, when it gave one
        std::string runner_code;      // the runner's own code of the failure, when it is a plain word
    };
    using Outcome = std::variant<Json, Failure>;

    std::mutex mutex;
    std::condition_variable answered;
    std::map<std::uint64_t, std::optional<Outcome>> pending;
    // The reader has ended (stdout closed, unreadable or overflowing): no
    // answer can come any more, so later commands fail at once.
    bool ended = false;

    void fail_all(bool breaks_session) {
        for (auto& [id, slot] : pending) {
            if (!slot) slot = Failure{bad_gateway("exploration.runnerFailed"), breaks_session};
        }
        ended = true;
    }

    void on_line(std::string_view line) {
        if (line.size() >= kRunnerLineCap) {
            {
                std::lock_guard lock(mutex);
                if (ended) return;
                fail_all(true);
            }
            answered.notify_all();
            return;
        }
        if (!is_valid_utf8(line)) {
            // Bytes that are not UTF-8 end the reading, as a broken stream would.
            {
                std::lock_guard lock(mutex);
                if (ended) return;
                fail_all(false);
            }
            answered.notify_all();
            return;
        }
        auto answer = read_answer(line);
        if (!answer) {
            log_invalid_line();
            return;
        }
        {
            std::lock_guard lock(mutex);
            if (ended) return;
            const auto slot = pending.find(answer->id);
            // An id nobody waits for (a request that already timed out) is dropped.
            if (slot == pending.end() || slot->second) return;
            if (answer->ok) {
                slot->second = answer->result.is_null() ? Json() : std::move(answer->result);
            } else {
                const bool timeout = answer->code && *answer->code == "timeout";
                // The runner refuses a picture it could not mask; that is no runner fault.
                const bool unmasked = answer->code && *answer->code == "maskFailed";
                // A device screen whose secure fields moved while it was photographed.
                const bool sensitive = answer->code && *answer->code == "screenshotSensitive";
                slot->second = Failure{sensitive  ? conflict("exploration.screenshotSensitive")
                                       : timeout  ? bad_gateway("exploration.runnerTimeout")
                                       : unmasked ? bad_gateway("exploration.screenshotMaskFailed")
                                                  : bad_gateway("exploration.runnerFailed"),
                                       false, bounded_runner_reason(answer->error),
                                       sensitive ? std::string() : plain_runner_code(answer->code.value_or(""))};
            }
        }
        answered.notify_all();
    }

    void on_end() {
        {
            std::lock_guard lock(mutex);
            fail_all(false);
        }
        answered.notify_all();
    }
};

RunnerSession::RunnerSession(RunnerLaunch launch, RunnerTimeouts timeouts)
    : launch_(std::move(launch)), timeouts_(timeouts) {}

RunnerSession::~RunnerSession() {
    on_stop_.reset();
    end_process();
}

void RunnerSession::end_on_stop(std::stop_token stop) {
    on_stop_.reset();
    on_stop_ = std::make_unique<std::stop_callback<std::function<void()>>>(std::move(stop), [this] {
        std::shared_ptr<Io> io;
        {
            std::lock_guard lock(stop_mutex_);
            if (!stopped_at_) stopped_at_ = Clock::now();
            io = io_;
        }
        if (!io) return;
        // Taking the waiter's lock once orders this wake-up after its last
        // look at the stop instant, so it cannot be missed.
        { std::lock_guard lock(io->mutex); }
        io->answered.notify_all();
    });
}

std::optional<Clock::time_point> RunnerSession::stopped_at() const {
    std::lock_guard lock(stop_mutex_);
    return stopped_at_;
}

std::unique_ptr<RunnerSession> RunnerSession::start(const AppConfig& config, RunnerTimeouts timeouts) {
    return spawn(resolve_runner_launch(config), timeouts);
}

std::unique_ptr<RunnerSession> RunnerSession::spawn(const RunnerLaunch& launch, RunnerTimeouts timeouts) {
    std::unique_ptr<RunnerSession> session(new RunnerSession(launch, timeouts));
    session->spawn_process();
    return session;
}

void RunnerSession::add_device_secrets(const std::vector<std::string>& secrets) {
    // A set, not a search of the pending list: a run may know thousands.
    for (const auto& secret : secrets) {
        if (secret.empty() || !secrets_known_.insert(secret).second) continue;
        secrets_pending_.push_back(secret);
        answer_index_stale_ = true;
    }
}

struct RunnerSession::LogMask {
    std::mutex mutex;
    std::shared_ptr<const SecretIndex> index;
};

std::shared_ptr<const SecretIndex> RunnerSession::known_secrets_index() {
    if (answer_index_stale_ || !answer_index_) {
        answer_index_ = std::make_shared<const SecretIndex>(
            std::vector<std::string>(secrets_known_.begin(), secrets_known_.end()));
        answer_index_stale_ = false;
        if (log_mask_) {
            std::lock_guard lock(log_mask_->mutex);
            log_mask_->index = answer_index_;
        }
    }
    return answer_index_->empty() ? nullptr : answer_index_;
}

void RunnerSession::spawn_process() {
    // A new process knows none of the secrets yet.
    secrets_pending_.insert(secrets_pending_.end(), secrets_sent_.begin(), secrets_sent_.end());
    secrets_sent_.clear();
    auto io = std::make_shared<Io>();
    process::Options options;
    options.argv.push_back(launch_.program.string());
    if (launch_.entry_script.extension() == ".ts") options.argv.emplace_back("--experimental-strip-types");
    options.argv.push_back(launch_.entry_script.string());
    options.working_dir = launch_.working_dir.string();
    options.stdin_pipe = true;
    options.out.line_cap = kRunnerLineCap;
    options.out.collect_cap = 0;
    options.out.on_line = [io](std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        io->on_line(line);
    };
    options.out.on_end = [io] { io->on_end(); };
    options.err.line_cap = kStderrLineCap;
    options.err.collect_cap = 0;
    if (!log_mask_) log_mask_ = std::make_shared<LogMask>();
    options.err.on_line = [mask = log_mask_](std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (text::ascii_lower(line).find("deprecation") != std::string::npos) return;
        std::shared_ptr<const SecretIndex> index;
        {
            std::lock_guard lock(mask->mutex);
            index = mask->index;
        }
        if (index && !index->empty()) {
            logger("agent_qorva")->info("runner stderr line={}", index->masked(line));
        } else {
            logger("agent_qorva")->info("runner stderr line={}", line);
        }
    };
    // The runner answers SIGTERM by closing its browser; a short grace lets it.
    options.term_grace = timeouts_.close_grace;
    try {
        child_ = std::make_unique<process::Child>(std::move(options));
    } catch (const std::exception&) {
        throw bad_gateway("exploration.runnerUnavailable");
    }
    {
        std::lock_guard lock(stop_mutex_);
        io_ = std::move(io);
    }
    next_id_ = 1;
    healthy_ = true;
}

void RunnerSession::end_process() {
    if (!child_) return;
    child_->close_stdin();
    child_->terminate();
    child_->wait();
    child_.reset();
}

int RunnerSession::pid() const { return child_ ? child_->pid() : -1; }

std::optional<RunnerSession::DeviceFailure> RunnerSession::device_failure() const {
    std::lock_guard lock(device_failure_mutex_);
    return device_failure_;
}

void RunnerSession::forget_device_failure() {
    std::lock_guard lock(device_failure_mutex_);
    device_failure_.reset();
}

Json RunnerSession::send(std::string_view domain, std::string_view command, const Json& params) {
    if (!healthy_ || !child_) throw bad_gateway("exploration.runnerUnhealthy");
    const auto started = Clock::now();
    const std::uint64_t id = next_id_.fetch_add(1);

    Json request = params.is_object() ? params : Json::object();
    request["id"] = id;
    request["domain"] = domain;
    request["command"] = command;
    // The domains that show a page or a screen: their answers and pictures keep the secrets out.
    const bool shows_secrets = domain == "mobile" || domain == "browser";
    if (shows_secrets && secrets_source_) add_device_secrets(secrets_source_());
    // Built before the request leaves: what the runner writes meanwhile is masked too.
    if (shows_secrets) known_secrets_index();
    const std::size_t secrets_carried = shows_secrets ? std::min(secrets_pending_.size(), kSecretsPerRequest) : 0;
    const auto carried_end = secrets_pending_.begin() + static_cast<std::ptrdiff_t>(secrets_carried);
    if (secrets_carried > 0) {
        std::vector<std::string> carried(secrets_pending_.begin(), carried_end);
        // The server's estimator is the one judge: the runner matches these
        // secrets by its verdicts, never by an estimate of its own.
        request["verdicts"] = secret_verdicts(carried);
        request["secrets"] = std::move(carried);
    }
    std::string line;
    try {
        line = to_sorted_json_text(request) + "\n";
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }

    bool reader_ended = false;
    {
        // The slot exists before the line is written, so no answer can come first.
        std::lock_guard lock(io_->mutex);
        reader_ended = io_->ended;
        if (!reader_ended) io_->pending.emplace(id, std::nullopt);
    }
    std::optional<Io::Outcome> outcome;
    if (reader_ended) {
        outcome = Io::Failure{bad_gateway("exploration.runnerFailed")};
        healthy_ = false;
    } else if (!child_->write(std::move(line))) {
        std::lock_guard lock(io_->mutex);
        io_->pending.erase(id);
        throw internal_error_from("runner input closed");
    } else {
        if (secrets_carried > 0) {
            secrets_sent_.insert(secrets_pending_.begin(), carried_end);
            secrets_pending_.erase(secrets_pending_.begin(), carried_end);
        }
        // Configuring a device waits for it to boot, and a large package on a
        // slow device takes minutes to install.
        const bool long_command = domain == "mobile" && (command == "configure" || command == "apps.install");
        const auto limit = long_command ? timeouts_.device_configure : timeouts_.normal;
        const auto written = Clock::now();
        std::unique_lock lock(io_->mutex);
        enum class End { answered, timed_out, stopped } end = End::answered;
        for (;;) {
            if (io_->pending.at(id).has_value()) break;
            auto until = written + limit;
            bool by_stop = false;
            if (const auto stopped = stopped_at()) {
                // A command sent after the stop gets the grace from its own start.
                const auto stop_until = std::max(*stopped, written) + timeouts_.stop_grace;
                if (stop_until < until) {
                    until = stop_until;
                    by_stop = true;
                }
            }
            if (Clock::now() >= until) {
                end = by_stop ? End::stopped : End::timed_out;
                break;
            }
            io_->answered.wait_until(lock, until);
        }
        if (end == End::answered) {
            outcome = std::move(*io_->pending.at(id));
            io_->pending.erase(id);
        } else {
            io_->pending.erase(id);
            lock.unlock();
            healthy_ = false;
            // The child-process layer owns the reaping: asking it to end the
            // group never signals a process id that may already be reused.
            // The runner closes its browser on SIGTERM; the layer's grace
            // bounds that.
            child_->terminate();
            outcome = Io::Failure{bad_gateway(end == End::stopped ? "exploration.runnerStopped" : "exploration.runnerTimeout")};
        }
    }
    if (const auto* failure = std::get_if<Io::Failure>(&*outcome); failure && failure->breaks_session) healthy_ = false;
    if (auto* failed = std::get_if<Io::Failure>(&*outcome); failed && shows_secrets && !failed->reason.empty()) {
        if (const auto index = known_secrets_index()) index->mask(failed->reason);
    }

    const auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    const auto* failure = std::get_if<Io::Failure>(&*outcome);
    if (failure || elapsed_ms >= 5000) {
        const std::string_view code = failure ? "exploration.runnerCommandFailed" : "exploration.runnerCommandSlow";
        // The runner's reason is the one place that says why a command
        // failed; it goes to the log with the request's id.
        logger(kLogTarget)->warn(
            "agent-qorva command completed domain={} command={} elapsed_ms={} healthy={} code={} description={} id={} "
            "error={} reason={} runner_code={}",
            domain, command, elapsed_ms, healthy_, code, message_from_code(code), id,
            failure ? failure->error.code() : std::string(), failure ? failure->reason : std::string(),
            failure ? failure->runner_code : std::string());
    }
    if (domain == "mobile") {
        std::lock_guard lock(device_failure_mutex_);
        // Any answer of the device itself (a success, an element not found)
        // says it is back; a time-out, or a screen that could not be read
        // (as a gone device's cannot), says nothing: the first, specific
        // cause stays what the run ends with.
        if (failure && is_device_away_failure(failure->runner_code)) {
            device_failure_ = DeviceFailure{failure->runner_code, failure->reason};
        } else if (!failure || shows_device_answering(failure->runner_code)) {
            device_failure_.reset();
        }
    }
    if (failure) {
        if (!failure->reason.empty() || !failure->runner_code.empty()) {
            throw RunnerCommandError(failure->error, failure->reason, failure->runner_code);
        }
        throw failure->error;
    }
    Json answer = std::get<Json>(std::move(*outcome));
    // A picture's bytes are no text; everything else may show a secret.
    if (shows_secrets && command != "screenshot") {
        if (const auto index = known_secrets_index()) mask_json_texts(answer, *index);
    }
    return answer;
}

void RunnerSession::close() {
    if (!child_) return;
    if (healthy_) {
        try {
            send("browser", "close", Json::object());
        } catch (const std::exception&) {
            // Closing always completes; the group is ended below all the same.
        }
    }
    // The runner ends by itself once its input ends; the group is ended after the grace.
    child_->close_stdin();
    if (!child_->wait_for(timeouts_.close_grace)) child_->terminate();
    child_->wait();
    child_.reset();
}

void RunnerSession::restart() {
    if (stopped_at()) {
        // A stopped session is being taken down: no fresh runner and browser for it.
        end_process();
        throw bad_gateway("exploration.runnerStopped");
    }
    if (child_) {
        child_->terminate();
        child_->wait_for(std::chrono::seconds(5));
        child_.reset();
    }
    spawn_process();
}

}  // namespace qorva::exploration
