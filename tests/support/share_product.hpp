// A product whose docs folder lies on a share that can be held
// (support/slow_folder.hpp), stored the way a server finds it at start.
#pragma once

#include <cstdint>
#include <filesystem>

#include "db/migration/migration.hpp"
#include "db/pool.hpp"
#include "services/docs_store/outline.hpp"
#include "support/outline_nodes.hpp"
#include "support/product_rows.hpp"
#include "support/slow_folder.hpp"
#include "support/test_support.hpp"

namespace qorva::testing {

// A web product "Far" whose project is "far" on `share` (mounted at
// `mount_point`), its docs an outline with the one chapter "Setup" written
// as a docs folder would hold them; its row stored in the database of
// `data_root`, made there by the migrations. The id of its row.
inline std::int64_t insert_web_product_on_share(SlowFolder& share, const std::filesystem::path& mount_point,
                                                const std::filesystem::path& data_root) {
    const TempDir scratch;
    const std::filesystem::path model = scratch / "docs";
    docs_store::initialize_docs_directory(model, flat_outline(1, {"Setup"}));
    write_text_file(model / "chapters/1.md", "# Setup\n\nWords.\n");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(model)) {
        if (!entry.is_regular_file()) continue;
        share.write("far/docs/" + entry.path().lexically_relative(model).generic_string(), read_text_file(entry.path()));
    }
    std::filesystem::create_directories(data_root);
    auto pool = db::connect_database(data_root / "qorva.sqlite");
    db::apply_pending_migrations(*pool);
    return insert_web_product_on(*pool, "Far", mount_point / "far");
}

}  // namespace qorva::testing
