// Saving a start configuration and listing the saved ones: the check
// and normalisation of a configuration before it is stored, the name rule,
// saving with the filling of ancestors that lack one, and the list view.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "services/exploration/start/config.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

struct SaveExplorationConfigInput {
    std::int64_t product_id = 0;
    std::optional<std::int64_t> document_id;
    std::optional<std::int64_t> node_id;
    std::optional<std::string> name;
    Json config;
    bool fill_missing_ancestors = true;
};

// Throws 400 with the field ("exploration.invalidConfig", ".startUrlRequired",
// ".startUrlTooLong", ".invalidStartUrl", ".invalidNotes", ".notesTooLong").
Json validate_exploration_config(const Json& config);
// "default" when absent; 400 "exploration.configNameRequired" / ".configNameTooLong".
std::string validate_exploration_config_name(const std::optional<std::string>& name);
// PUT "/explore/config": saves, fills missing ancestors, answers the configuration that now applies.
ExplorationConfigView put_exploration_config(const AppState& state, const SaveExplorationConfigInput& input);
// GET "/explore/configs": every live row of the product.
Json list_exploration_config_views(const AppState& state, std::int64_t product_id);

}  // namespace qorva::exploration
