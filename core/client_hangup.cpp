/*
 * Keeps one hangup flag per thread; a scope swaps in its own and restores the previous one when
 * destroyed.
 */
#include "core/client_hangup.hpp"

#include <utility>

namespace qorva {
namespace {

thread_local HangupFlag current;

}  // namespace

HangupFlag current_request_hangup() { return current; }

HangupScope::HangupScope(HangupFlag flag) : previous_(std::exchange(current, std::move(flag))) {}

HangupScope::~HangupScope() { current = std::move(previous_); }

}  // namespace qorva
