#include "core/log.hpp"

#include <mutex>
#include <string>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace qorva {
namespace {

// Fans events out to the installed outputs. Each output keeps its own line
// layout, so pattern changes made through a logger are ignored here.
class OutputHub final : public spdlog::sinks::dist_sink_mt {
protected:
    void set_pattern_(const std::string&) override {}
    void set_formatter_(std::unique_ptr<spdlog::formatter>) override {}
};

struct LogSetup {
    std::mutex mutex;
    std::shared_ptr<OutputHub> hub;
    LogLevels levels;
    bool installed = false;

    LogSetup() : hub(std::make_shared<OutputHub>()) {
        // Until set-up runs, events go to the console in spdlog's default layout.
        hub->add_sink(std::make_shared<spdlog::sinks::stdout_color_sink_mt>());
    }
};

LogSetup& log_setup() {
    static LogSetup setup;
    return setup;
}

}  // namespace

spdlog::level::level_enum LogLevels::level_for(std::string_view target) const {
    const auto found = targets.find(target);
    return found == targets.end() ? global : found->second;
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
    const std::string name(target);
    if (auto existing = spdlog::get(name)) return existing;
    auto& setup = log_setup();
    std::lock_guard lock(setup.mutex);
    if (auto raced = spdlog::get(name)) return raced;
    auto created = std::make_shared<spdlog::logger>(name, setup.hub);
    created->set_level(setup.levels.level_for(name));
    // Every event reaches the file at once: the log is read after crashes.
    created->flush_on(spdlog::level::trace);
    try {
        spdlog::register_logger(created);
    } catch (const spdlog::spdlog_ex&) {
        // Registered outside this function meanwhile; use that one.
        if (auto other = spdlog::get(name)) return other;
    }
    return created;
}

bool install_log_outputs(std::vector<spdlog::sink_ptr> sinks, LogLevels levels) {
    auto& setup = log_setup();
    {
        std::lock_guard lock(setup.mutex);
        if (setup.installed) return false;
        setup.installed = true;
        setup.hub->set_sinks(std::move(sinks));
        setup.levels = std::move(levels);
        spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& each) {
            each->set_level(setup.levels.level_for(each->name()));
        });
    }
    spdlog::set_default_logger(logger("qorva"));
    return true;
}

}  // namespace qorva
