// Named log targets ("qorva", "qorva::error", "qorva::services::website").
//
// Every target is an spdlog logger sharing the process sinks, so the standard
// SPDLOG_LEVEL variable can filter per target. Events are written as
// "message key=value key=value".
#pragma once

#include <memory>
#include <string_view>

#include <spdlog/logger.h>

namespace qorva {

// The logger for a target; created on first use with the process's sinks
// and level. Cheap enough to call per event.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

}  // namespace qorva
