#include "db/chapter_generation_session.hpp"

namespace qorva::db {

const RowTable<ChapterGenerationSessionRow>& ChapterGenerationSessionRow::table() {
    using R = ChapterGenerationSessionRow;
    static const RowTable<R> table{"chapter_generation_session", {
        {"session_id", &R::session_id},
        {"product_id", &R::product_id},
        {"outline_node_id", &R::outline_node_id},
        {"created_at", &R::created_at},
    }};
    return table;
}

}  // namespace qorva::db
