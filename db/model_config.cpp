#include "db/model_config.hpp"

namespace qorva::db {

const RowTable<ModelConfigRow>& ModelConfigRow::table() {
    using R = ModelConfigRow;
    static const RowTable<R> table{"model_config", {
        {"id", &R::id},
        {"name", &R::name},
        {"provider", &R::provider},
        {"model", &R::model},
        {"base_url", &R::base_url},
        {"api_key_cipher", &R::api_key_cipher},
        {"api_key_env", &R::api_key_env},
        {"request_options_json", &R::request_options_json},
        {"model_type", &R::model_type},
        {"use_multimodal", &R::use_multimodal},
        {"query_instruction", &R::query_instruction},
        {"disabled", &R::disabled},
        {"is_default", &R::is_default},
        {"created_at", &R::created_at},
        {"updated_at", &R::updated_at},
        {"created_by", &R::created_by},
        {"updated_by", &R::updated_by},
        {"deleted", &R::deleted},
    }};
    return table;
}

ModelConfigRow read_model_config_row(const Statement& statement, std::string_view prefix) {
    return read_row<ModelConfigRow>(statement, prefix);
}

}  // namespace qorva::db
