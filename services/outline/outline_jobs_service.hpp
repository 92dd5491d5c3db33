// The outline jobs as the WebSocket command "outline.generate" reaches them.
#pragma once

#include <memory>

#include "realtime/services.hpp"

namespace qorva::outline {

std::shared_ptr<realtime::OutlineService> make_outline_job_service();

}  // namespace qorva::outline
