// Row record of table model_config: a language-model configuration; at most one live default per model_type.
#pragma once

#include "db/row.hpp"

namespace qorva::db {

struct ModelConfigRow {
    std::int64_t id = 0;
    std::string name;
    std::string provider;
    std::string model;
    std::optional<std::string> base_url;
    std::optional<std::string> api_key_cipher;
    std::optional<std::string> api_key_env;
    std::string request_options_json;
    std::string model_type;
    bool use_multimodal = false;
    std::optional<std::string> query_instruction;
    bool disabled = false;
    bool is_default = false;
    std::string created_at;
    std::string updated_at;
    std::string created_by;
    std::string updated_by;
    bool deleted = false;

    static const RowTable<ModelConfigRow>& table();
};

ModelConfigRow read_model_config_row(const Statement& statement, std::string_view prefix = {});

}  // namespace qorva::db
