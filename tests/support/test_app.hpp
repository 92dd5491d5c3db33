// The application state a test starts from: a real database with every
// migration applied, a fixed secret key, an outbound HTTP client and a task
// registry, in the test's own folder. A fixture adds what its feature needs
// (the hub, a feature's slot, product rows) on top.
//
// Work that outlives a request also needs the background executor: declare
// a BackgroundTasks (support/test_support.hpp) after the state and after
// everything the tasks use, so it is gone, and its tasks with it, first.
#pragma once

#include <filesystem>
#include <functional>

#include "core/app_state.hpp"
#include "support/test_support.hpp"

namespace qorva {
struct AppConfig;
}

namespace qorva::testing {

// What differs between the tests' states. Paths are below the test's folder.
struct TestAppOptions {
    // The database file; the folders above it are made.
    std::filesystem::path database = "data/qorva.db";
    // The state's data root, made; empty leaves the state without one.
    std::filesystem::path data_root = "data";
    // Keep the default model the migrations seed. Without it, a test that
    // wants a model points one at the fake provider itself.
    bool seeded_model = true;
    // When set, the state gets a configuration (work folder "<folder>/work",
    // the data root above) that this changes before it is shared.
    std::function<void(AppConfig&)> configure;
};

AppState test_app_state(const std::filesystem::path& folder, const TestAppOptions& options = {});
inline AppState test_app_state(const TempDir& folder, const TestAppOptions& options = {}) {
    return test_app_state(folder.path(), options);
}

}  // namespace qorva::testing
