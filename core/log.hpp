// Named log targets ("qorva", "qorva::error", "qorva::services::website").
//
// Every target is an spdlog logger writing through one process-wide set of
// outputs, so loggers made before logging set-up still reach the console and
// "serve.log" once it has run. Levels are filtered per target. Events are
// written as "message key=value key=value".
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>
#include <spdlog/logger.h>

namespace qorva {

// Target of the HTTP layer's cross-origin handling; the default filter keeps
// it at info whatever the configured level.
inline constexpr std::string_view kHttpMiddlewareLogTarget = "qorva::http::cors";

// The logger for a target; created on first use with the process's outputs
// and the level the filter gives its name. Cheap enough to call per event.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// Level per target: an exact target name's own level, else `global`.
struct LogLevels {
    spdlog::level::level_enum global = spdlog::level::info;
    std::map<std::string, spdlog::level::level_enum, std::less<>> targets;

    spdlog::level::level_enum level_for(std::string_view target) const;
};

// Installs the outputs and levels of every target, existing and future, and
// makes "qorva" the default spdlog logger. Only the first call takes effect;
// false for a later one.
bool install_log_outputs(std::vector<spdlog::sink_ptr> sinks, LogLevels levels);

}  // namespace qorva
