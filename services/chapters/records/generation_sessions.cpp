/*
 * Keeps, under one mutex, a map from session id to product and node, and a set of the products
 * still to be read. Lookups hand out copies, so nothing a caller holds depends on the lock. A new
 * generation enters the map through new_generation_session, chapters read from disk enter through
 * learn, and find answers for both.
 */
#include "services/chapters/records/generation_sessions.hpp"

#include "core/app_state.hpp"
#include "services/chapters/records/lookups.hpp"

namespace qorva::chapters {

void GenerationSessions::remember(std::int64_t session_id, SessionPlace place) {
    std::lock_guard guard(mutex_);
    // Assignment replaces an earlier place of the same id, where learn leaves it as it is.
    places_[session_id] = place;
}

void GenerationSessions::learn(std::int64_t product_id, const std::vector<docs_store::ChapterRecord>& chapters) {
    std::lock_guard guard(mutex_);
    for (const auto& chapter : chapters) {
        // Has to come before the dereference below: it is false for a chapter without a session
        // id.
        if (!names_generation_session(chapter)) continue;
        places_.try_emplace(*chapter.session_id, SessionPlace{product_id, chapter.node_id});
    }
}

std::optional<SessionPlace> GenerationSessions::find(std::int64_t session_id) const {
    std::lock_guard guard(mutex_);
    const auto found = places_.find(session_id);
    if (found == places_.end()) return std::nullopt;
    return found->second;
}

void GenerationSessions::expect(std::int64_t product_id) {
    std::lock_guard guard(mutex_);
    unread_.insert(product_id);
}

void GenerationSessions::read(std::int64_t product_id) {
    std::lock_guard guard(mutex_);
    unread_.erase(product_id);
}

std::optional<std::int64_t> GenerationSessions::unread_product() const {
    std::lock_guard guard(mutex_);
    if (unread_.empty()) return std::nullopt;
    // The set is ordered, so this is the smallest unread product id.
    return *unread_.begin();
}

bool names_generation_session(const docs_store::ChapterRecord& chapter) {
    // For node 7, a session id of 7 or none gives false, and 9 gives true.
    return chapter.session_id && *chapter.session_id != chapter.node_id;
}

GenerationSessions& generation_sessions(const AppState& state) { return make_feature_state<GenerationSessions>(state); }

std::int64_t new_generation_session(const AppState& state, std::int64_t product_id, std::int64_t node_id) {
    const auto session_id = next_generation_id();
    generation_sessions(state).remember(session_id, {product_id, node_id});
    return session_id;
}

}  // namespace qorva::chapters
