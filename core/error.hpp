// The one error type every handler and service reports to an HTTP client.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace qorva {

// Returns `code` unchanged when it is non-empty and holds only ASCII letters,
// digits, '.', '_' and '-'; otherwise "internal.error".
std::string sanitize_error_code(std::string_view code);

// English fallback message derived from a code: "product.notFound" gives
// "Product not found.", "http.notFound" gives "HTTP not found.".
std::string message_from_code(std::string_view code);

// Thrown by handlers and services; the router turns it into the error body.
// The message is always derived from the code, never supplied by the caller.
class ApiError : public std::exception {
public:
    ApiError(std::uint16_t status, std::string_view code);

    std::uint16_t status() const noexcept { return status_; }
    const std::string& code() const noexcept { return code_; }
    const std::string& message() const noexcept { return message_; }
    const std::optional<std::string>& field() const noexcept { return field_; }
    const char* what() const noexcept override { return code_.c_str(); }

    // Names the request member the failure concerns.
    ApiError with_field(std::string_view field) const&;
    ApiError&& with_field(std::string_view field) &&;

    // Why, in words the user can act on (the Node version found and the
    // range wanted, the member a translation changed, the agent's own
    // account). The error body of a request never carries it; records that
    // outlive the request (a job, a session) show it through
    // message_with_reason.
    ApiError&& with_reason(std::string_view reason) &&;
    const std::optional<std::string>& reason() const noexcept { return reason_; }
    // The message, followed by the reason when there is one.
    std::string message_with_reason() const;

    // Seconds after which the same request may succeed (a busy resource);
    // the HTTP answer carries it as Retry-After.
    ApiError&& with_retry_after(std::uint32_t seconds) &&;
    const std::optional<std::uint32_t>& retry_after() const noexcept { return retry_after_; }

    // {"code":…,"message":…[,"field":…]}, compact, members in that order.
    std::string body() const;

    friend bool operator==(const ApiError& a, const ApiError& b) {
        return a.status_ == b.status_ && a.code_ == b.code_ && a.message_ == b.message_ && a.field_ == b.field_ &&
               a.reason_ == b.reason_ && a.retry_after_ == b.retry_after_;
    }

private:
    std::uint16_t status_;
    std::string code_;
    std::string message_;
    std::optional<std::string> field_;
    std::optional<std::string> reason_;
    std::optional<std::uint32_t> retry_after_;
};

// A failure of an underlying facility that knows the answer it deserves (the
// database still locked after its wait is a reason to try again, not an
// internal fault). internal_error_from gives that answer instead of 500.
class FailureWithAnswer {
public:
    virtual ~FailureWithAnswer() = default;
    // Nothing: the failure is an internal error after all.
    virtual std::optional<ApiError> answer() const = 0;
};

ApiError bad_request(std::string_view code);
ApiError unauthorized(std::string_view code);
ApiError not_found(std::string_view code);
ApiError conflict(std::string_view code);
ApiError bad_gateway(std::string_view code);
// The detail of an underlying failure never reaches the client: the answer is
// the same as without it. It is logged with the code on target "qorva::error"
// (warn for status 500 and above, debug below), passed through the installed
// failure-text filter first; forbidden logs only a non-empty detail.
ApiError bad_request_with_detail(std::string_view code, std::string_view detail);
ApiError forbidden(std::string_view code, std::string_view detail = {});
ApiError not_found_with_detail(std::string_view code, std::string_view detail);
ApiError conflict_with_detail(std::string_view code, std::string_view detail);
ApiError bad_gateway_with_detail(std::string_view code, std::string_view detail);

// Logs one error event "request failed" (target "qorva::error") with the code
// and the failure's text as its cause (through the failure-text filter), and
// returns 500 "internal.error". A failure with an answer of its own (see
// FailureWithAnswer) gives that answer instead, logged as a detail.
// A system error that says the disk (or the user's quota) is full (ENOSPC,
// EDQUOT) is no fault of the server: it answers 507 "storage.diskFull",
// logged as a detail, so the writer learns what to free.
ApiError internal_error_from(std::string_view failure_text = {});
ApiError internal_error_from(const std::exception& failure);

// 507 "storage.diskFull": a write found no room on its disk; nothing was
// replaced (every file is written aside and renamed into place).
ApiError disk_full_error();
// The failure is a system error whose code says the disk is full.
bool is_disk_full(const std::exception& failure);

// The one reading of a system error number as what happened to the storage,
// whichever process met it and wherever it surfaced:
//   ENOSPC, EDQUOT                    507 "storage.diskFull"
//   EROFS                             507 "storage.readOnly"
//   EACCES, EPERM                     403 "storage.accessDenied"
//   EIO, ENOTCONN, ESTALE, EREMOTEIO  503 "storage.ioError" (a share that fails)
//   EISDIR                            409 "storage.notAFile"
// Nothing for any other number: that one is the server's own fault. A file
// that could not be read is never answered as a missing one.
std::optional<ApiError> storage_error_of(int error_number);
// The same for a system error (std::system_error, std::filesystem's errors).
std::optional<ApiError> storage_error_of(const std::exception& failure);
// storage_error_of(error_number) with `detail` logged beside its code, or
// the internal error with `detail` as its cause.
ApiError storage_failure(int error_number, std::string_view detail);
// 409 "storage.notAFile": a folder, a named pipe or a device where a file
// of the product's should be; `detail` (which path) is logged.
ApiError not_a_file_error(std::string_view detail);
// The error is one of the storage's (its code starts "storage.").
bool is_storage_error(const ApiError& error);

// The filter every failure text goes through before it is logged; logging
// set-up installs the secret redaction here. Until one is installed the texts
// are withheld from the log, so nothing unfiltered is ever written.
using FailureTextFilter = std::string (*)(std::string_view);
void install_failure_text_filter(FailureTextFilter filter);

// Maps any exception escaping a handler to the error to send: an ApiError as
// it is, anything else through internal_error_from.
ApiError error_from_exception(std::exception_ptr failure);

}  // namespace qorva
