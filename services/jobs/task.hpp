// A job's task, from its start to its end, and its cancel.
//
// start_job registers the job's cancellation token under (kind, id), so that
// cancel_job and the server's shut-down reach it, and runs the kind's steps
// on the bounded background executor. Whatever the steps do, the job does
// not stay active without its task: an error that leaves it queued or
// running is logged and the kind's settle ends it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/tasks.hpp"
#include "services/jobs/job.hpp"

namespace qorva::jobs {

struct JobTask {
    // The kind's own steps; they end the job themselves (settled with its
    // outcome), or throw.
    std::function<void(const CancellationToken&)> steps;
    // Ends a job the steps left active when they threw. It sees the task's
    // token. For a kind without a table it is called whenever the steps
    // threw, and the kind checks what is left to end.
    std::function<void(const CancellationToken&)> settle;
    // Ends a job the steps left active with the error they threw (a full
    // disk says so in the job's end); `settle` when it is empty. Either
    // write that does not land is kept and tried again (ends.hpp): the job
    // is shown as ending meanwhile.
    std::function<void(const CancellationToken&, const ApiError&)> fail;
    // Tells whoever follows the job that its end is kept to be written later
    // (it shows as ending, with the code it will end with): called once that
    // end is kept, so the view it publishes says so.
    std::function<void()> ending;
    // Ends a job whose task could not be started (the server is shutting
    // down); `settle` does when this is empty.
    std::function<void()> unstarted;
    // Last of all, also when the task could not start: what the kind holds
    // for the task's whole life.
    std::function<void()> done;
    // This task's error line when it is not the kind's (a resumed job).
    std::string_view error_line = {};
};

// False, with the job settled at once, when the executor refused the task.
bool start_job(const AppState& state, const JobKind& kind, const std::string& id, JobTask task);

// start_job in two halves, for a kind that lets its jobs wait for a turn
// (a bound on how many run at once): registered when it is queued, so that
// cancel_job and the server's shut-down reach a job still waiting, and
// started with that token once its turn has come.
CancellationToken register_job(const AppState& state, const JobKind& kind, const std::string& id);
bool start_registered_job(const AppState& state, const JobKind& kind, const std::string& id,
                          const CancellationToken& token, JobTask task);

// The body start_job posts, for a caller that already holds the token: runs
// the steps, settles an active job they left after an error, logs that
// error, then finishes the registration (kind, id) and calls `done`.
void run_job(const AppState& state, const JobKind& kind, const std::string& id, const CancellationToken& token,
             const JobTask& task);

// A queued job ends at once with `cancelled` applied. A running one is
// asked to stop when its table records a cancel request, and its task
// settles it; a kind without one ends it at once too. The job's token is
// cancelled either way (for a kind without a table, that is all). False when
// the job had been settled already.
bool cancel_job(const AppState& state, const JobKind& kind, std::string_view id, JobPatch cancelled);

}  // namespace qorva::jobs
