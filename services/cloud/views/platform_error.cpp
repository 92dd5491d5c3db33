#include "services/cloud/views/platform_error.hpp"

#include <utility>

namespace qorva {
namespace {

// A silent platform is often a network that drops packets for a while.
constexpr std::uint32_t kSilentRetryAfterSeconds = 5;

std::string display_text(PlatformErrorKind kind, const std::string& message, const std::string& text) {
    switch (kind) {
    case PlatformErrorKind::NotConfigured: return "platform service is not configured";
    case PlatformErrorKind::Transport: return "platform service transport failed: " + text;
    case PlatformErrorKind::Remote: return "platform service request failed: " + message;
    case PlatformErrorKind::Identity: return "platform device identity is invalid: " + text;
    }
    return {};
}

}  // namespace

PlatformError::PlatformError(PlatformErrorKind kind, std::uint16_t status, std::string code, std::string message,
                             std::string text)
    : kind_(kind),
      status_(status),
      code_(std::move(code)),
      message_(std::move(message)),
      text_(std::move(text)),
      display_(display_text(kind_, message_, text_)) {}

PlatformError PlatformError::not_configured() { return PlatformError(PlatformErrorKind::NotConfigured, 0, {}, {}, {}); }

PlatformError PlatformError::transport(std::string text) {
    return PlatformError(PlatformErrorKind::Transport, 0, {}, {}, std::move(text));
}

PlatformError PlatformError::timed_out(std::string text) {
    PlatformError error(PlatformErrorKind::Transport, 0, {}, {}, std::move(text));
    error.timed_out_ = true;
    return error;
}

PlatformError PlatformError::remote(std::uint16_t status, std::string code, std::string message) {
    return PlatformError(PlatformErrorKind::Remote, status, std::move(code), std::move(message), {});
}

PlatformError PlatformError::identity(std::string text) {
    return PlatformError(PlatformErrorKind::Identity, 0, {}, {}, std::move(text));
}

ApiError platform_error_to_api_error(const PlatformError& error) {
    switch (error.kind()) {
    case PlatformErrorKind::NotConfigured: return ApiError(409, "platform.disabled");
    case PlatformErrorKind::Transport:
        if (error.is_timed_out()) return ApiError(504, "platform.unreachable").with_retry_after(kSilentRetryAfterSeconds);
        return ApiError(502, "platform.unreachable");
    case PlatformErrorKind::Identity: return internal_error_from();
    case PlatformErrorKind::Remote: break;
    }
    switch (error.status()) {
    case 400:
    case 422: return ApiError(400, "platform.invalidRequest");
    case 403: return ApiError(403, "platform.forbidden");
    case 404: return ApiError(404, "platform.notFound");
    case 409:
    case 413:
    case 429: return ApiError(409, "platform.conflict");
    default: return ApiError(502, "platform.remoteFailed");
    }
}

}  // namespace qorva
