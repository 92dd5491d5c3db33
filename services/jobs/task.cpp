#include "services/jobs/task.hpp"

#include <fmt/format.h>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/memory_return.hpp"
#include "core/task_executor.hpp"
#include "services/jobs/ends.hpp"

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

// No job stays active without its task: a settle that fails is kept and
// tried again until it lands, the job shown as ending meanwhile.
void settle_if_active(const AppState& state, const JobKind& kind, const std::string& id,
                      const CancellationToken& token, const JobTask& task, const std::optional<ApiError>& error) {
    // Without an error (a task never started) the job ends as interrupted,
    // through `fail` only when the kind has no `settle`.
    const ApiError cause = error ? *error : ApiError(500, "internal.error");
    const auto fail = task.fail && (error || !task.settle) ? task.fail : nullptr;
    if (!task.settle && !fail) return;
    const auto settle = [state, &kind, id, token, settle = task.settle, fail, cause] {
        if (!kind.table.name.empty()) {
            const auto job = find_job(state, kind, id);
            if (!job || !is_active_status(job->status)) return;
        }
        if (fail) return fail(token, cause);
        settle(token);
    };
    if (write_job_end(state, kind, id, cause.code(), settle) || !task.ending) return;
    try {
        task.ending();
    } catch (const std::exception& failure) {
        logger(kind.log_target)->warn("{} job's ending could not be told job_id={} cause={}", kind.label_or_name(), id,
                                      failure.what());
    }
}

}  // namespace

void run_job(const AppState& state, const JobKind& kind, const std::string& id, const CancellationToken& token,
             const JobTask& task) {
    try {
        task.steps(token);
    } catch (...) {
        // Whatever was thrown, the task is finished and its waiters released
        // below; otherwise a waiter (a resume, a dismiss) would wait for good.
        const ApiError error = error_from_exception(std::current_exception());
        log_error(kind, id, task, error);
        settle_if_active(state, kind, id, token, task, error);
    }
    if (state.tasks) state.tasks->finish(kind.name, id, token);
    if (task.done) task.done();
    // What the job's buffers held goes back to the system, not only to the heap.
    memory_may_be_freed();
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
        settle_if_active(state, kind, id, token, *shared, std::nullopt);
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
