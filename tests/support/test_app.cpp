/*
 * Builds the state of a test in a fixed order: data root, optional configuration, migrated
 * database, then key, HTTP client and task registry. The configuration takes its data root from
 * the state, so that folder is settled first.
 */
#include "support/test_app.hpp"

#include <cstdint>
#include <memory>

#include "config/config.hpp"
#include "core/tasks.hpp"
#include "db/migration/migration.hpp"
#include "db/pool.hpp"
#include "services/llm/outbound_http.hpp"

namespace qorva::testing {

AppState test_app_state(const std::filesystem::path& folder, const TestAppOptions& options) {
    AppState state;
    if (!options.data_root.empty()) {
        state.data_root = folder / options.data_root;
        std::filesystem::create_directories(state.data_root);
    }
    if (options.configure) {
        auto config = std::make_shared<AppConfig>();
        config->workdir = folder / "work";
        config->data_root = state.data_root;
        options.configure(*config);
        state.config = std::move(config);
    }
    const auto database = folder / options.database;
    std::filesystem::create_directories(database.parent_path());
    state.db = db::connect_database(database);
    db::apply_pending_migrations(*state.db);
    // The seeded rows come from the migrations, so they can only be deleted after those have run.
    if (!options.seeded_model) state.db->acquire()->execute("DELETE FROM model_config");
    // Fixed, so a stored secret reads back the same in every run.
    auto key = std::make_shared<SecretKeyBytes>();
    // The bytes run 3, 10, 17 and so on; past 255 the cast wraps, so index 37 gives 262 - 256 = 6.
    for (std::size_t i = 0; i < key->size(); ++i) (*key)[i] = static_cast<std::uint8_t>(i * 7 + 3);
    state.secret_key = std::move(key);
    state.http = std::make_shared<OutboundHttpClient>();
    state.tasks = task_registry_new();
    return state;
}

}  // namespace qorva::testing
