// A route whose work starts a runner answers a runner failure that has
// words for the user with the error body and its "detailI18n" beside it
// (the device went offline, adb is missing); every other failure goes to
// the router as it is.
#pragma once

#include "core/json.hpp"
#include "http/types.hpp"
#include "services/exploration/runner/runner_failure.hpp"
#include "services/exploration/runner/runner_session.hpp"

namespace qorva {

template <class Work>
HttpResponse with_runner_failure_detail(Work&& work) {
    try {
        return work();
    } catch (const exploration::RunnerCommandError& error) {
        if (!exploration::runner_failure_detail(error)) throw;
        return HttpResponse::json_text(error.status(), to_json_text(exploration::runner_failure_body(error)));
    }
}

}  // namespace qorva
