// The server's lanes (WorkGate) are the program's one lane mechanism
// (core/lanes.hpp): a request that waits for its lane holds no worker,
// parked on its connection's thread until it is let in, its line has stood
// still for the lane's wait, or its client hangs up. Internal to the
// server's files under http/.
#pragma once

#include "core/lanes.hpp"

namespace qorva::server_detail {

using Lanes = ::qorva::Lanes;

}  // namespace qorva::server_detail
