// Captures the events of one log target as "level message" lines.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "core/log.hpp"

namespace qorva::docs_store {

// While an object of this type lives, a ring buffer sink on the named logger keeps the last 64
// messages, so a test creates it before the call it wants to observe.
class LogLines {
public:
    explicit LogLines(std::string target = "qorva::services::docs_store::store")
        : target_(std::move(target)), sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
        sink_->set_pattern("%l %v");
        logger(target_)->sinks().push_back(sink_);
    }
    // Takes off this object's own sink, found by pointer; other sinks stay on the logger.
    ~LogLines() {
        auto& sinks = logger(target_)->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
    // Reading does not empty the buffer, so repeated calls are fine.
    std::vector<std::string> lines() const {
        auto lines = sink_->last_formatted();
        for (auto& line : lines) {
            while (!line.empty() && line.back() == '\n') line.pop_back();
        }
        return lines;
    }

private:
    std::string target_;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace qorva::docs_store
