// A job's closing write, kept until it lands.
//
// The write that ends a job (its outcome, or the failure its steps met) can
// itself fail: a full disk, a database another program holds. A job whose
// end was tried once and dropped would stay "running" for good, and would
// stand in the way of every new start of its kind until a restart. So an
// end that did not land is kept here and tried again every second, on one
// thread of its own that only sleeps between tries, until it lands or the
// server stops (start-up recovery then ends what is left). Meanwhile the
// job is shown as ending, with the code it will end with, and a new start
// of its kind tries the end at once instead of answering the stuck job.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "services/jobs/job.hpp"

namespace qorva::jobs {

class JobEnds {
public:
    explicit JobEnds(std::chrono::milliseconds pause = std::chrono::seconds(1));
    ~JobEnds();
    JobEnds(const JobEnds&) = delete;
    JobEnds& operator=(const JobEnds&) = delete;

    // Keeps `write` as the end of (kind, id), which will end with
    // `error_code`; it is tried every pause until it returns without
    // throwing. A later keep of the same job takes the earlier one's place.
    void keep(const JobKind& kind, const std::string& id, std::string error_code, std::function<void()> write);
    // The code a job whose end is kept will end with; nothing when none is kept.
    std::optional<std::string> ending(std::string_view kind, std::string_view id) const;
    // Tries the job's kept end now, and throws what the write threw when it
    // still does not land; nothing to do when none is kept.
    void settle_now(std::string_view kind, std::string_view id);
    // No try from now on; what is kept is left to the next start's recovery.
    void stop();

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

// The state's kept ends, made on first use.
JobEnds& job_ends(const AppState& state);

// Runs the closing write `write` of (kind, id) now; when it throws, the
// failure is logged and the write kept (JobEnds::keep) instead of thrown.
// True when it landed now.
bool write_job_end(const AppState& state, const JobKind& kind, const std::string& id, std::string error_code,
                   std::function<void()> write);

// The code an active job whose end is not yet written will end with.
std::optional<std::string> ending_code(const AppState& state, const JobKind& kind, std::string_view id);

// For a start that finds an active job of its kind: false when that job is
// not ending (the start answers it as before); true once its kept end has
// landed now (the start goes on); throws what the write throws while it
// still does not land (a full disk: the start answers that).
bool end_now_if_ending(const AppState& state, const JobKind& kind, std::string_view id);

}  // namespace qorva::jobs
