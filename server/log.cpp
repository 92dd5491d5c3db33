/*
 * Finds or creates the spdlog logger of a target, built on the default logger's sinks, in spdlog's
 * registry.
 */
#include "server/log.hpp"

#include <string>

#include <spdlog/spdlog.h>

namespace qorva {

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
    const std::string name(target);
    if (auto existing = spdlog::get(name)) return existing;
    auto base = spdlog::default_logger();
    auto created = std::make_shared<spdlog::logger>(name, base->sinks().begin(), base->sinks().end());
    // Both levels are copied once, at creation; setting them later on the default logger object
    // alone does not reach this one.
    created->set_level(base->level());
    created->flush_on(base->flush_level());
    try {
        spdlog::register_logger(created);
    } catch (const spdlog::spdlog_ex&) {
        // Another thread registered the same name first; use that one.
        if (auto raced = spdlog::get(name)) return raced;
    }
    return created;
}

}  // namespace qorva
