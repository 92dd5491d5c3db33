// Time texts shared by every subsystem.
#pragma once

#include <chrono>
#include <string>

namespace qorva {

// Current UTC time as "YYYY-MM-DDTHH:MM:SS.mmmZ": milliseconds cut, not
// rounded; the same shape SQLite's strftime('%Y-%m-%dT%H:%M:%fZ') writes.
std::string utc_now_text();
std::string utc_time_text(std::chrono::system_clock::time_point at);

// The current time text, waiting out the millisecond when it equals
// `previous`: a record's updatedAt is the version a writer's save is checked
// against, so a save in the same millisecond as the one before it must still
// change it, or a stale writer's base would match the new version.
std::string utc_now_text_after(const std::string& previous);

// Local time in the given strftime format (used by log stamps and backups).
std::string local_time_text(std::chrono::system_clock::time_point at, const char* format);

}  // namespace qorva
