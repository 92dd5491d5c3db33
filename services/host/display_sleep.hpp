// Keeps the machine from idling into sleep while explorations run: the first
// exploration enables the guard and it stays on until shut-down.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace qorva {

// Keep-awake in force while it lives; ending it lifts the inhibition.
class KeepAwakeHandle {
public:
    virtual ~KeepAwakeHandle() = default;
};

class DisplaySleepGuard {
public:
    // Gives a handle, or nothing when keep-awake is not available here;
    // throws when starting it failed.
    using Starter = std::function<std::unique_ptr<KeepAwakeHandle>()>;
    explicit DisplaySleepGuard(Starter starter) : starter_(std::move(starter)) {}

    void enable();   // throws ApiError "internal.error" when the starter fails
    void release();  // never fails; blocks until keep-awake has ended
    bool active() const;

private:
    Starter starter_;
    mutable std::mutex mutex_;
    std::unique_ptr<KeepAwakeHandle> active_;
};

// Holds "systemd-inhibit --what=idle:sleep" while active; without that
// program, logs once and keeps the machine's own power settings.
std::unique_ptr<KeepAwakeHandle> start_keep_awake();
std::shared_ptr<DisplaySleepGuard> new_display_sleep_guard();
void enable_display_sleep_guard(DisplaySleepGuard& guard);
void release_display_sleep_guard(DisplaySleepGuard& guard);

}  // namespace qorva
