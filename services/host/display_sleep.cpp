/*
 * Holds a sleep inhibitor by keeping a child process alive for as long as the guard is active. The
 * guard gets its handle from a starter function and owns it under a mutex; dropping the handle
 * ends the child and with it the inhibition. Enabling twice has no further effect, and releasing
 * an inactive guard does nothing.
 */
#include "services/host/display_sleep.hpp"

#include <atomic>

#include "os/child_process.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "services/tool_setup/program_lookup.hpp"

namespace qorva {

namespace {

constexpr std::string_view kLogTarget = "qorva::services::display_sleep";

class InhibitorHandle : public KeepAwakeHandle {
public:
    explicit InhibitorHandle(process::Options options) : child_(std::move(options)) {}
    // The Child's destructor ends the group and waits for it.

private:
    process::Child child_;
};

}  // namespace

void DisplaySleepGuard::enable() {
    std::lock_guard lock(mutex_);
    if (active_) return;
    std::unique_ptr<KeepAwakeHandle> handle;
    try {
        // Runs under the lock, so two simultaneous calls cannot both start an inhibitor. If it
        // throws or gives nothing, the guard stays inactive and a later call tries again.
        handle = starter_();
    } catch (const std::exception& error) {
        throw internal_error_from(error);
    }
    if (!handle) return;
    active_ = std::move(handle);
    logger(kLogTarget)->info("display sleep guard enabled");
}

void DisplaySleepGuard::release() {
    std::unique_ptr<KeepAwakeHandle> handle;
    {
        std::lock_guard lock(mutex_);
        // Takes the handle out under the lock but ends it after unlocking, so the wait for the
        // child does not block other callers. Moving leaves `active_` null, so a second release
        // finds nothing.
        handle = std::move(active_);
    }
    if (!handle) return;
    logger(kLogTarget)->info("display sleep guard released");
    handle.reset();
}

bool DisplaySleepGuard::active() const {
    std::lock_guard lock(mutex_);
    return active_ != nullptr;
}

std::unique_ptr<KeepAwakeHandle> start_keep_awake() {
    const auto program = find_in_path("systemd-inhibit");
    if (!program) {
        static std::atomic<bool> logged{false};
        // The exchange returns the old value, so only the first caller logs, even across threads.
        if (!logged.exchange(true)) {
            logger(kLogTarget)->warn("display sleep guard unavailable: systemd-inhibit not found");
        }
        return nullptr;
    }
    process::Options options;
    // systemd-inhibit holds its lock while the command it runs is alive, and "sleep infinity"
    // never ends by itself.
    options.argv = {program->string(), "--what=idle:sleep", "--who=Qorva", "--why=Exploration running",
                    "--mode=block",    "sleep",             "infinity"};
    options.out.collect_cap = 4096;
    options.err.collect_cap = 4096;
    return std::make_unique<InhibitorHandle>(std::move(options));
}

std::shared_ptr<DisplaySleepGuard> new_display_sleep_guard() {
    return std::make_shared<DisplaySleepGuard>(start_keep_awake);
}

void enable_display_sleep_guard(DisplaySleepGuard& guard) { guard.enable(); }
void release_display_sleep_guard(DisplaySleepGuard& guard) { guard.release(); }

}  // namespace qorva
