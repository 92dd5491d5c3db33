/*
 * Ends the jobs left active by the previous run, kind by kind, and remembers how far it got when
 * the database is busy. recover_interrupted_jobs gives each kind one pass through go_on and
 * returns a function that resumes the unfinished ones from their saved position.
 */
#include "services/jobs/recovery.hpp"

#include <memory>
#include <optional>

#include "core/error.hpp"
#include "core/log.hpp"

namespace qorva::jobs {

void recover_interrupted_kind(const AppState& state, const JobRecovery& recovery) {
    for (const auto& id : active_job_ids(state, *recovery.kind)) recovery.end_interrupted(state, id);
    if (recovery.tidy) recovery.tidy(state);
}

namespace {

// One kind's pass, kept while the database is held.
struct KindLeft {
    JobRecovery recovery;
    std::optional<std::vector<std::string>> ids;  // found; none until the look went through
    // How many of `ids` are done, and so the index to resume at.
    std::size_t ended = 0;
};

// Goes on with the kind; false while the database is held by another program.
bool go_on(const AppState& state, KindLeft& left) {
    const JobKind& kind = *left.recovery.kind;
    try {
        if (!left.ids) left.ids = active_job_ids(state, kind);
        // The count moves on only after a job is ended: if the third of five meets a busy
        // database, it stays at 2 and the next call starts with that third job. Once all are
        // ended, a retry goes straight to the tidying.
        for (; left.ended < left.ids->size(); ++left.ended) left.recovery.end_interrupted(state, (*left.ids)[left.ended]);
        if (left.recovery.tidy) left.recovery.tidy(state);
    } catch (...) {
        const ApiError error = error_from_exception(std::current_exception());
        if (error.code() == "database.busy") return false;
        logger("qorva")->warn("failed to recover interrupted {} jobs code={} description={}", kind.label_or_name(),
                              error.code(), error.message());
    }
    // Any other failure also counts as finished: it is logged, and the kind's remaining jobs and
    // tidying are not retried.
    return true;
}

}  // namespace

std::function<bool()> recover_interrupted_jobs(const AppState& state, const std::vector<JobRecovery>& kinds) {
    auto left = std::make_shared<std::vector<KindLeft>>();
    for (const auto& recovery : kinds) {
        KindLeft kind{recovery, std::nullopt, 0};
        if (go_on(state, kind)) continue;
        logger("qorva")->warn("recovery of interrupted {} jobs deferred: the database is held by another program",
                              recovery.kind->label_or_name());
        left->push_back(std::move(kind));
    }
    // An empty function, which the caller must test for before calling.
    if (left->empty()) return {};
    // The list is shared, so copies of the returned function continue the same progress.
    return [state, left] {
        std::erase_if(*left, [&](KindLeft& kind) {
            if (!go_on(state, kind)) return false;
            logger("qorva")->info("deferred recovery of interrupted {} jobs done", kind.recovery.kind->label_or_name());
            return true;
        });
        return left->empty();
    };
}

}  // namespace qorva::jobs
