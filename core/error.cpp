/*
 * Turns failures into ApiError values: the client's body carries a code and a message derived from
 * it, while the failure text goes to the log through a filter. Known errno values become storage
 * errors, some exceptions bring their own answer, and the rest ends as a 500 "internal.error".
 * That last path also hands its cause to the innermost capture on the thread. A text filter has to
 * be installed first, or the log shows a placeholder instead of the details.
 */
#include "core/error.hpp"

#include <atomic>
#include <cerrno>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>
#include "core/internal_failure_capture.hpp"
#include "core/json.hpp"
#include "core/log.hpp"

namespace qorva {
namespace {

constexpr std::string_view kInternalCode = "internal.error";
constexpr std::string_view kErrorLogTarget = "qorva::error";
// Agent output can run to pages; the start says what went wrong.
constexpr std::size_t kLoggedTextLimit = 2000;
constexpr std::string_view kWithheld = "[withheld]";
// Where the JSON reader's fault text starts quoting the input.
constexpr std::string_view kQuotedInputMarker = "; last read:";

// Atomic because the filter may be installed on one thread while another is logging a failure.
std::atomic<FailureTextFilter> failure_text_filter{nullptr};

// The text as it may be logged: filtered, on one line, at most
// kLoggedTextLimit bytes cut on a UTF-8 character boundary.
std::string loggable_text(std::string_view text) {
    const FailureTextFilter filter = failure_text_filter.load();
    // Without a filter nothing can vouch for the text, so none of it is logged.
    if (filter == nullptr) return std::string(kWithheld);
    std::string out = filter(text);
    if (out.size() > kLoggedTextLimit) {
        // out[end] is the first byte dropped. If a three-byte character starts at 1999, byte 2000
        // is a continuation byte, so the cut moves back to 1999 and the whole character goes.
        std::size_t end = kLoggedTextLimit;
        while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) --end;
        out.resize(end);
        out += "…";
    }
    for (char& c : out) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

void log_detail(const ApiError& error, std::string_view detail) {
    if (detail.empty()) return;
    // Server-side failures are warnings; a 4xx detail shows only when debug logging is on.
    const auto level = error.status() >= 500 ? spdlog::level::warn : spdlog::level::debug;
    const auto log = logger(kErrorLogTarget);
    // Checked first because the arguments of log() are evaluated before the call: a disabled level
    // would still pay for filtering the text.
    if (log->should_log(level)) {
        log->log(level, "request failed code={} status={} detail={}", error.code(), error.status(),
                 loggable_text(detail));
    }
}

ApiError with_logged_detail(std::uint16_t status, std::string_view code, std::string_view detail) {
    ApiError error(status, code);
    log_detail(error, detail);
    return error;
}

bool is_ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
char to_lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// One character outside the set replaces the whole code, not just that character. The caller's
// status stays, so a 400 with a malformed code is still a 400.
std::string sanitize_error_code(std::string_view code) {
    if (code.empty()) return std::string(kInternalCode);
    for (char c : code) {
        if (!(is_ascii_alnum(c) || c == '-' || c == '.' || c == '_')) return std::string(kInternalCode);
    }
    return std::string(code);
}

// Splits the code into lower-case words at separators and at capitals: "storage.diskFull" gives
// storage, disk, full and so "Storage disk full."
std::string message_from_code(std::string_view code) {
    for (unsigned char c : code) {
        if (c > 127) return "Request failed.";
    }
    std::vector<std::string> words;
    std::string current;
    char previous = '\0';  // previous character within the current run, '\0' after a separator
    for (char c : code) {
        if (!is_ascii_alnum(c)) {
            if (!current.empty()) words.push_back(std::move(current));
            // A moved-from string has an unspecified value; clear() makes it empty again before
            // the next word.
            current.clear();
            previous = '\0';
            continue;
        }
        // A capital starts a word only after a lower-case letter or digit, so a run of capitals
        // stays together: "HTTPError" becomes the single word "httperror".
        if (is_upper(c) && previous != '\0' && is_lower_or_digit(previous) && !current.empty()) {
            words.push_back(std::move(current));
            current.clear();
        }
        current.push_back(to_lower(c));
        previous = c;
    }
    if (!current.empty()) words.push_back(std::move(current));
    // Reached for a code made of separators alone, such as "...".
    if (words.empty()) return "Request failed.";

    std::string message;
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string word = words[i];
        if (i == 0) {
            if (word == "http") {
                word = "HTTP";
            } else if (word[0] >= 'a' && word[0] <= 'z') {
                word[0] = static_cast<char>(word[0] - 'a' + 'A');
            }
        } else {
            message.push_back(' ');
        }
        message += word;
    }
    message.push_back('.');
    return message;
}

// The message is built from the sanitized code_, so code_ has to be initialized before message_.
ApiError::ApiError(std::uint16_t status, std::string_view code)
    : status_(status), code_(sanitize_error_code(code)), message_(message_from_code(code_)) {}

// On a named error this returns a changed copy; the && forms change the temporary itself and
// return a reference to it, which is valid only as long as that object lives.
ApiError ApiError::with_field(std::string_view field) const& {
    ApiError copy = *this;
    copy.field_ = std::string(field);
    return copy;
}

ApiError&& ApiError::with_field(std::string_view field) && {
    field_ = std::string(field);
    return std::move(*this);
}

ApiError&& ApiError::with_reason(std::string_view reason) && {
    reason_ = std::string(reason);
    return std::move(*this);
}

ApiError&& ApiError::with_retry_after(std::uint32_t seconds) && {
    retry_after_ = seconds;
    return std::move(*this);
}

// Joins both into one sentence: "Storage disk full." with the reason "quota reached" gives
// "Storage disk full: quota reached." A reason that already ends in a full stop gets no second
// one.
std::string ApiError::message_with_reason() const {
    if (!reason_ || reason_->empty()) return message_;
    std::string out = message_;
    if (out.ends_with('.')) out.pop_back();
    out += ": ";
    out += *reason_;
    if (!out.ends_with('.') && !out.ends_with("。")) out += '.';
    return out;
}

// The ordered type writes the members as inserted: code, message, field. The reason and the retry
// delay are not part of the body.
std::string ApiError::body() const {
    nlohmann::ordered_json body;
    body["code"] = code_;
    body["message"] = message_;
    if (field_) body["field"] = *field_;
    // Codes and fields are ASCII by construction; "replace" guards the rest.
    return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

ApiError bad_request(std::string_view code) { return ApiError(400, code); }
ApiError unauthorized(std::string_view code) { return ApiError(401, code); }
ApiError not_found(std::string_view code) { return ApiError(404, code); }
ApiError conflict(std::string_view code) { return ApiError(409, code); }
ApiError bad_gateway(std::string_view code) { return ApiError(502, code); }
ApiError bad_request_with_detail(std::string_view code, std::string_view detail) {
    return with_logged_detail(400, code, detail);
}
ApiError forbidden(std::string_view code, std::string_view detail) { return with_logged_detail(403, code, detail); }
ApiError not_found_with_detail(std::string_view code, std::string_view detail) {
    return with_logged_detail(404, code, detail);
}
ApiError conflict_with_detail(std::string_view code, std::string_view detail) {
    return with_logged_detail(409, code, detail);
}
ApiError bad_gateway_with_detail(std::string_view code, std::string_view detail) {
    return with_logged_detail(502, code, detail);
}

void install_failure_text_filter(FailureTextFilter filter) { failure_text_filter.store(filter); }

namespace {
// Head of a per-thread chain of captures linked through outer_. Captures must be destroyed in
// reverse order of creation, on the thread that made them, or the head would point to a dead one.
thread_local InternalFailureCapture* innermost_capture = nullptr;
}  // namespace

InternalFailureCapture::InternalFailureCapture() noexcept : outer_(innermost_capture) { innermost_capture = this; }

InternalFailureCapture::~InternalFailureCapture() { innermost_capture = outer_; }

void record_internal_failure_cause(std::string cause) noexcept {
    // Only the innermost capture gets the cause, and a later cause overwrites an earlier one;
    // without a capture it is dropped.
    if (innermost_capture != nullptr) innermost_capture->last_cause_ = std::move(cause);
}

ApiError internal_error_from(std::string_view failure_text) {
    const std::string description = message_from_code(kInternalCode);
    const auto log = logger(kErrorLogTarget);
    if (failure_text.empty()) {
        log->error("request failed code={} description={}", kInternalCode, description);
        // An empty cause replaces the one from an earlier failure, which would otherwise be taken
        // for this one's.
        record_internal_failure_cause({});
    } else {
        // Filtered before it is shared, so the capture gets the same text as the log and never the
        // raw one.
        std::string cause = loggable_text(failure_text);
        log->error("request failed code={} description={} cause={}", kInternalCode, description, cause);
        record_internal_failure_cause(std::move(cause));
    }
    return ApiError(500, kInternalCode);
}

ApiError disk_full_error() { return ApiError(507, "storage.diskFull"); }

// Errors that speak about the storage itself get their own answer. Others, such as ENOENT, give
// nullopt, and the caller decides what they mean.
std::optional<ApiError> storage_error_of(int error_number) {
    switch (error_number) {
        case ENOSPC:
        case EDQUOT: return disk_full_error();
        case EROFS: return ApiError(507, "storage.readOnly");
        case EACCES:
        case EPERM: return ApiError(403, "storage.accessDenied");
        case EIO:
        case ENOTCONN:
        case ESTALE:
        case EREMOTEIO: return ApiError(503, "storage.ioError");
        case EISDIR: return ApiError(409, "storage.notAFile");
        default: return std::nullopt;
    }
}

std::optional<ApiError> storage_error_of(const std::exception& failure) {
    const auto* system = dynamic_cast<const std::system_error*>(&failure);
    if (system == nullptr) return std::nullopt;
    const std::error_condition condition = system->code().default_error_condition();
    // Only generic values are errno numbers. A stream failure carries its own category, where
    // value 1 would otherwise be read as EPERM and answered as access denied.
    if (condition.category() != std::generic_category()) return std::nullopt;
    return storage_error_of(condition.value());
}

bool is_disk_full(const std::exception& failure) {
    const auto error = storage_error_of(failure);
    // Compares codes because the status is not enough: a read-only file system is a 507 too.
    return error && error->code() == disk_full_error().code();
}

// A recognized errno gives its storage error and a log line, but leaves the capture untouched; any
// other number becomes an internal error, which records its cause.
ApiError storage_failure(int error_number, std::string_view detail) {
    if (auto error = storage_error_of(error_number)) {
        log_detail(*error, detail);
        return std::move(*error);
    }
    return internal_error_from(detail);
}

ApiError not_a_file_error(std::string_view detail) { return with_logged_detail(409, "storage.notAFile", detail); }

bool is_storage_error(const ApiError& error) { return error.code().starts_with("storage."); }

// Goes from the most specific answer to the least: storage error, the exception's own answer, JSON
// faults with their input left out, then the plain text of what().
ApiError internal_error_from(const std::exception& failure) {
    if (auto storage = storage_error_of(failure)) {
        log_detail(*storage, failure.what());
        return std::move(*storage);
    }
    if (const auto* answered = dynamic_cast<const FailureWithAnswer*>(&failure)) {
        // An empty answer falls through to the checks below.
        if (auto answer = answered->answer()) {
            log_detail(*answer, failure.what());
            return std::move(*answer);
        }
    }
    // The JSON readers quote the input they stopped at or the value that did
    // not fit, which may be a typed secret: the cause keeps where and what
    // kind of fault, never the quoted input.
    if (dynamic_cast<const nlohmann::json::parse_error*>(&failure) != nullptr ||
        dynamic_cast<const JsonSyntaxError*>(&failure) != nullptr) {
        std::string_view text = failure.what();
        // Without the marker find() gives npos, and substr keeps the whole text.
        text = text.substr(0, text.find(kQuotedInputMarker));
        return internal_error_from(text);
    }
    // what() is not used here; only the path to the faulty value, when there is one, reaches the
    // log.
    if (const auto* shape = dynamic_cast<const JsonShapeError*>(&failure)) {
        const auto& path = shape->path();
        return internal_error_from(path && !path->empty() ? "JSON record fault at " + *path
                                                          : std::string("JSON record fault"));
    }
    return internal_error_from(std::string_view(failure.what()));
}

// `failure` must hold an exception, since rethrowing a null pointer is undefined. An ApiError
// comes back unchanged and is not logged here.
ApiError error_from_exception(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ApiError& error) {
        return error;
    } catch (const std::exception& error) {
        return internal_error_from(error);
    } catch (...) {
        return internal_error_from();
    }
}

}  // namespace qorva
