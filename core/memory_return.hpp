// Giving back what a burst of work took.
//
// glibc keeps the pages a thread freed in its arena, so a burst (eight
// exports, a large reading, many chats at once) leaves the process as large
// as its peak until a restart. Whatever frees much says so
// (memory_may_be_freed, an atomic store: cheap on any path), and one thread
// of the server's gives the free pages back to the system (malloc_trim) at
// most once an interval, after work ended. Jobs say so at their end (the job
// floor), every answered request at its end (the router).
#pragma once

#include <chrono>

namespace qorva {

// At start-up, before the threads: large blocks (answers, file contents)
// get mappings of their own, which go back to the system when freed (left
// to itself glibc raises that threshold after the first such free and keeps
// later ones in the heap); and a bound on glibc's arenas, which are
// otherwise eight a core and each keep what their threads freed.
void set_up_allocator();

// Something that may have freed much has ended.
void memory_may_be_freed() noexcept;

// Gives the allocator's free pages back to the system now.
void give_back_free_memory() noexcept;

// Starts the thread that gives the free pages back at most once each
// `interval` after memory_may_be_freed; stop_memory_return ends it. Both
// are for the server's start and stop, called once each.
void start_memory_return(std::chrono::milliseconds interval = std::chrono::seconds(2));
void stop_memory_return();

}  // namespace qorva
