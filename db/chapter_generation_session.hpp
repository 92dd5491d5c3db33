// Row record of table chapter_generation_session: the product and outline
// node a chapter generation session was started for.
#pragma once

#include "db/row.hpp"

namespace qorva::db {

struct ChapterGenerationSessionRow {
    std::int64_t session_id = 0;
    std::int64_t product_id = 0;
    std::int64_t outline_node_id = 0;
    std::string created_at;

    static const RowTable<ChapterGenerationSessionRow>& table();
};

}  // namespace qorva::db
