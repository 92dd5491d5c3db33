// Whether the client of the request being handled has hung up. The HTTP
// server watches the connection while a handler runs and makes the flag
// reachable on the handler's thread, so a long handler (an agent run) can
// give up its work and end its children when nobody waits for the answer.
// It sits on the ground floor so that such work needs no HTTP type to ask.
#pragma once

#include <atomic>
#include <memory>

namespace qorva {

using HangupFlag = std::shared_ptr<const std::atomic<bool>>;

// The flag of the request this thread is handling; null outside a handler.
HangupFlag current_request_hangup();

// Makes `flag` the current one for this thread until destroyed.
class HangupScope {
public:
    explicit HangupScope(HangupFlag flag);
    ~HangupScope();
    HangupScope(const HangupScope&) = delete;
    HangupScope& operator=(const HangupScope&) = delete;

private:
    HangupFlag previous_;
};

}  // namespace qorva
