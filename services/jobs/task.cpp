#include "services/jobs/task.hpp"

#include <fmt/format.h>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/task_executor.hpp"

namespace qorva::jobs {
namespace {

void log_error(const JobKind& kind, const std::string& id, const JobTask& task, const ApiError& error) {
    const auto format = [&](std::string_view line) {
        return fmt::format(fmt::runtime(line), fmt::arg("label", kind.label_or_name()), fmt::arg("id", id),
                           fmt::arg("code", error.code()), fmt::arg("description", error.message_with_reason()));
    };
    std::string text;
    try {
        text = format(task.error_line.empty() ? kind.error_line : task.error_line);
    } catch (const fmt::format_error&) {
        // A kind's own line that does not format still leaves its error in the log.
        text = format(kJobErrorLine);
    }
    logger(kind.log_target)
        ->log(kind.error_level == JobLogLevel::error ? spdlog::level::err : spdlog::level::warn, "{}", text);
}

// No job stays active without its task; a settle that fails too is left to
// start-up recovery.
void settle_if_active(const AppState& state, const JobKind& kind, const std::string& id,
                      const CancellationToken& token, const JobTask& task) {
    if (!task.settle) return;
    try {
        if (kind.table.name.empty()) return task.settle(token);
        const auto job = find_job(state, kind, id);
        if (job && is_active_status(job->status)) task.settle(token);
    } catch (const std::exception& failure) {
        logger(kind.log_target)
            ->warn("{} job could not be settled job_id={} description={}", kind.label_or_name(), id, failure.what());
    }
}

}  // namespace

void run_job(const AppState& state, const JobKind& kind, const std::string& id, const CancellationToken& token,
             const JobTask& task) {
    try {
        task.steps(token);
    } catch (const ApiError& error) {
        log_error(kind, id, task, error);
        settle_if_active(state, kind, id, token, task);
    } catch (const std::exception& failure) {
        log_error(kind, id, task, internal_error_from(failure));
        settle_if_active(state, kind, id, token, task);
    } catch (...) {
        // Whatever was thrown, the task is finished and its waiters released
        // below; otherwise a waiter (a resume, a dismiss) would wait for good.
        log_error(kind, id, task, internal_error_from("unknown failure"));
        settle_if_active(state, kind, id, token, task);
    }
    if (state.tasks) state.tasks->finish(kind.name, id, token);
    if (task.done) task.done();
}

CancellationToken register_job(const AppState& state, const JobKind& kind, const std::string& id) {
    return state.tasks ? state.tasks->register_task(kind.name, id) : CancellationToken();
}

bool start_job(const AppState& state, const JobKind& kind, const std::string& id, JobTask task) {
    return start_registered_job(state, kind, id, register_job(state, kind, id), std::move(task));
}

bool start_registered_job(const AppState& state, const JobKind& kind, const std::string& id,
                          const CancellationToken& token, JobTask task) {
    auto shared = std::make_shared<JobTask>(std::move(task));
    if (post_background(state, [state, &kind, id, token, shared] { run_job(state, kind, id, token, *shared); })) {
        return true;
    }
    logger(kind.log_target)->error("{} job could not be started job_id={}", kind.label_or_name(), id);
    if (state.tasks) state.tasks->finish(kind.name, id, token);
    if (shared->unstarted) {
        shared->unstarted();
    } else {
        settle_if_active(state, kind, id, token, *shared);
    }
    if (shared->done) shared->done();
    return false;
}

bool cancel_job(const AppState& state, const JobKind& kind, std::string_view id, JobPatch cancelled) {
    cancelled.cancel_requested = true;
    bool changed = false;
    if (kind.table.name.empty()) {
        // The kind records the cancel itself.
    } else if (kind.table.records_cancel) {
        // Two guarded statements, queued first: a job its task has just moved
        // to "running" is never written cancelled before the task has stopped.
        changed = patch_job(state, kind, id, cancelled, JobGuard::queued);
        if (!changed) {
            JobPatch asked;
            asked.cancel_requested = true;
            changed = patch_job(state, kind, id, asked, JobGuard::running);
        }
    } else {
        changed = patch_job(state, kind, id, cancelled, JobGuard::active);
    }
    // Work in flight (model requests, an agent) is abandoned, not waited for.
    if (state.tasks) state.tasks->cancel(kind.name, id);
    return changed;
}

}  // namespace qorva::jobs
