// Chapter files left in flight by a server that ended mid-generation. No
// task survives a restart, so a chapter whose stored head still says
// "queued", "running" or "extracting" would claim forever that it is being
// written; start-up marks each one failed before any request is served.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "services/docs_store/chapters.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::chapters {

// The failure reason of a chapter that a restart cut short.
inline constexpr const char* kRestartFailureReason = "service restarted";

// Turns an in-flight chapter into a failed one dated `now`; false (and the
// record untouched) for any other status.
bool mark_chapter_interrupted(docs_store::ChapterRecord& chapter, const std::string& now);

// Rewrites, product by product, every chapter file whose stored head is in
// flight; returns how many were marked. Logs its failures (one product or
// one file at a time) and the count; never throws.
std::size_t recover_interrupted_chapters(const AppState& state) noexcept;

// The generation sessions the chapters of a product that came into this run
// after the start carry (a project folder opened, a product made over a
// folder that holds chapters already), learnt as the start learns them from
// each product's chapters; nothing is written. A folder that does not answer
// within its bound is read by its lane's thread once it does. Logs its
// failures; never throws.
void learn_product_sessions(const AppState& state, std::int64_t product_id) noexcept;

}  // namespace qorva::chapters
