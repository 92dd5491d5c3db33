#pragma once

#include <optional>
#include <string>

namespace qorva {

// While one is alive on a thread, each internal error made on that thread
// (internal_error_from) leaves its cause here as the log may show it, so
// work that ends with the internal error can name why beside its own ids.
// The internal error's answer never carries its cause; this is for the log.
// Captures nest: the innermost one records.
class InternalFailureCapture {
public:
    InternalFailureCapture() noexcept;
    ~InternalFailureCapture();
    InternalFailureCapture(const InternalFailureCapture&) = delete;
    InternalFailureCapture& operator=(const InternalFailureCapture&) = delete;

    // The cause of the latest internal error made meanwhile ("" when it
    // was made without one); none when there was none.
    const std::optional<std::string>& last_cause() const noexcept { return last_cause_; }

private:
    friend void record_internal_failure_cause(std::string cause) noexcept;
    InternalFailureCapture* outer_ = nullptr;
    std::optional<std::string> last_cause_;
};

}  // namespace qorva
