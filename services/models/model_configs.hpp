// The user's model configurations: validation, writes that keep one live
// default per model type, the masked views and the decoded default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_state.hpp"
#include "core/json.hpp"
#include "core/saved_fields.hpp"
#include "services/llm/model_config.hpp"

namespace qorva {

namespace db {
struct ModelConfigRow;
}

// The body of create and update.
struct ModelInput {
    std::string name;
    std::string provider;
    std::string model;
    std::optional<std::string> base_url;
    std::optional<std::string> api_key;
    std::optional<std::string> api_key_env;
    nlohmann::json request_options = nlohmann::json::object();
    std::string model_type;
    bool use_multimodal = false;
    std::optional<std::string> query_instruction;
    bool disabled = false;
    bool is_default = false;
    SaveBase base;  // an update's: the configuration's view the dialog loaded
};

// Reads the body record; throws JsonShapeError (the frame's 422) for a
// missing required member or a member of the wrong type.
ModelInput read_model_input(const RecordReader& reader);

// A configuration as shown to the interface; never holds the plain key.
struct ModelView {
    std::int64_t id = 0;
    std::string name;
    std::string provider;
    std::string model;
    std::optional<std::string> base_url;
    std::optional<std::string> api_key_env;
    Json request_options = Json::object();
    std::string model_type;
    bool use_multimodal = false;
    std::optional<std::string> query_instruction;
    bool disabled = false;
    bool is_default = false;
    bool api_key_configured = false;
    std::optional<std::string> api_key_masked;
    std::string created_at;
    std::string updated_at;

    Json to_json() const;
};

// Trims and checks the input; throws the first validation ApiError.
ModelInput validate_model_input(ModelInput input);

std::vector<ModelView> list_model_configs(const AppState& state);
// The live row; 404 "model.notFound".
db::ModelConfigRow find_model_config(const AppState& state, std::int64_t id);
ModelView create_model_config(const AppState& state, ModelInput input);
// Checked against the view the dialog loaded: 409 "model.conflict" where
// another writer changed a field this save changes (core/saved_fields.hpp).
ModelView update_model_config(const AppState& state, std::int64_t id, ModelInput input);
void set_default_model_config(const AppState& state, std::int64_t id);
void delete_model_config(const AppState& state, std::int64_t id);
// The plain stored key; 400 "model.apiKeyNotStored" when none is stored.
std::string read_stored_api_key(const AppState& state, std::int64_t id);

ModelView model_view_from_row(const SecretKeyBytes& secret_key, const db::ModelConfigRow& row);

// The live, enabled default of the type, ready for a model call or an agent
// run; 400 "model.notConfigured" without one, 400 "model.apiKeyRequired"
// when it has no key (none stored, none in its environment variable) and its
// address is not on this machine (model_key_missing): nothing of the user's
// goes to a provider the user never set up.
ModelConfig load_default_model(const AppState& state, std::string_view model_type);
// The same default as it is stored, key or not; for the connection test,
// which only borrows its key. 400 "model.notConfigured".
ModelConfig find_default_model(const AppState& state, std::string_view model_type);
ModelConfig resolve_model_config(const AppState& state, const db::ModelConfigRow& row);

// The value of an environment variable when it is set and valid UTF-8.
std::optional<std::string> read_env_text(const std::string& name);

// "••••••" followed by the key's last six characters when it is longer.
std::string mask_api_key(std::string_view key);

}  // namespace qorva
