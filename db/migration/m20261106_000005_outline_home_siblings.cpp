/*
 * Turns the home node of an outline from the parent of the top-level nodes into their sibling.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

// With home 5 at depth 0 and child 6 at depth 1, node 6 loses its parent and keeps depth 1; the
// next statement then raises home to 1.
constexpr const char* kUp1 = R"sql(UPDATE outline_node SET parent_id = NULL WHERE parent_id IN (SELECT id FROM outline_node WHERE kind = 'home') AND kind != 'home';
)sql";

constexpr const char* kUp2 = R"sql(UPDATE outline_node SET depth = 1 WHERE kind = 'home';
)sql";

// In a document without a home node the subquery gives NULL, so its nodes stay parentless.
constexpr const char* kDown1 = R"sql(UPDATE outline_node SET parent_id = (SELECT id FROM outline_node AS home WHERE home.document_id = outline_node.document_id AND home.kind = 'home' LIMIT 1) WHERE parent_id IS NULL AND kind != 'home' AND depth = 1;
)sql";

constexpr const char* kDown2 = R"sql(UPDATE outline_node SET depth = 0 WHERE kind = 'home';
)sql";

}  // namespace

Migration m20261106_000005_outline_home_siblings() {
    return sql_migration("m20261106_000005_outline_home_siblings", {kUp1, kUp2}, {kDown1, kDown2});
}

}  // namespace qorva::db
