#include "services/chapters/records/generation_sessions.hpp"

#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "db/chapter_generation_session.hpp"
#include "db/pool.hpp"
#include "db/with_connection.hpp"
#include "services/chapters/records/lookups.hpp"

namespace qorva::chapters {

void GenerationSessions::remember(std::int64_t session_id, SessionPlace place) {
    std::lock_guard guard(mutex_);
    places_[session_id] = place;
}

std::optional<SessionPlace> GenerationSessions::find(std::int64_t session_id) const {
    std::lock_guard guard(mutex_);
    const auto found = places_.find(session_id);
    if (found == places_.end()) return std::nullopt;
    return found->second;
}

GenerationSessions& generation_sessions(const AppState& state) { return make_feature_state<GenerationSessions>(state); }

std::int64_t new_generation_session(const AppState& state, std::int64_t product_id, std::int64_t node_id) {
    db::ChapterGenerationSessionRow row;
    row.session_id = next_generation_id();
    row.product_id = product_id;
    row.outline_node_id = node_id;
    row.created_at = utc_now_text();
    // Written before the chapter file that carries the id, so no answer
    // ever names a session the database does not know.
    with_connection(state, [&](db::Connection& connection) {
        db::insert_row(connection, db::RowChange<db::ChapterGenerationSessionRow>::all_set(row));
    });
    generation_sessions(state).remember(row.session_id, {product_id, node_id});
    return row.session_id;
}

void load_generation_sessions(const AppState& state) {
    auto& sessions = generation_sessions(state);
    try {
        auto connection = state.db->acquire();
        for (const auto& row : db::select_rows<db::ChapterGenerationSessionRow>(*connection)) {
            sessions.remember(row.session_id, {row.product_id, row.outline_node_id});
        }
    } catch (const std::exception& failure) {
        logger("qorva::services::chapters")
            ->warn("chapter generation sessions are looked for in every product's docs folder: {}", failure.what());
    }
}

}  // namespace qorva::chapters
