// The lanes of requests that wait on something outside the process that may
// not answer for a long time: the publishing platform, and a database write
// another program holds (WorkGate). A lane lets a few of its requests hold a
// worker at once; the others wait without one and are answered 503 with the
// lane's code and a Retry-After when they waited too long, so health, lists
// and every other product's pages go on meanwhile.
#pragma once

#include <memory>

#include "http/route_table.hpp"

namespace qorva {

// Every route that sends a request to the platform and waits for its answer.
std::shared_ptr<const WorkGate> platform_gate();

// The routes that write to the database, while a write of this process found
// it held by another program (a database browser's transaction); outside
// such a spell the key is empty and writes go straight to a worker.
std::shared_ptr<const WorkGate> database_write_gate();

}  // namespace qorva
