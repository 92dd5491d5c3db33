// The one failure type of everything that talks to the cloud platform, and
// its mapping onto the small fixed set of API errors the interface knows.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "core/error.hpp"

namespace qorva {

enum class PlatformErrorKind { NotConfigured, Transport, Remote, Identity };

class PlatformError : public std::exception {
public:
    static PlatformError not_configured();
    static PlatformError transport(std::string text);
    // A transport failure because the platform stayed silent past a time-out.
    static PlatformError timed_out(std::string text);
    static PlatformError remote(std::uint16_t status, std::string code, std::string message);
    static PlatformError identity(std::string text);

    PlatformErrorKind kind() const noexcept { return kind_; }
    // Remote only: the platform's status, error code and message.
    std::uint16_t status() const noexcept { return status_; }
    const std::string& code() const noexcept { return code_; }
    const std::string& message() const noexcept { return message_; }
    // Transport only: the platform did not answer in time.
    bool is_timed_out() const noexcept { return timed_out_; }
    // Transport and identity only: what went wrong.
    const std::string& text() const noexcept { return text_; }

    // "platform service transport failed: …" and the like; never sent to clients.
    const char* what() const noexcept override { return display_.c_str(); }

private:
    PlatformError(PlatformErrorKind kind, std::uint16_t status, std::string code, std::string message,
                  std::string text);

    PlatformErrorKind kind_;
    std::uint16_t status_;
    std::string code_;
    std::string message_;
    std::string text_;
    std::string display_;
    bool timed_out_ = false;
};

// The local answer for a platform failure. The platform's own code and
// message never reach it; a platform that stayed silent is 504 (with a
// Retry-After) rather than 502, so a caller knows waiting may help; an identity failure is logged as an internal error
// without its text.
ApiError platform_error_to_api_error(const PlatformError& error);

// Runs `operation`, turning a PlatformError into its ApiError.
template <class F>
auto with_platform_errors(F&& operation) -> decltype(operation()) {
    try {
        return operation();
    } catch (const PlatformError& error) {
        throw platform_error_to_api_error(error);
    }
}

}  // namespace qorva
