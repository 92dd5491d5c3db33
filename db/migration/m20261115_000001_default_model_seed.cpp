/*
 * Seeds a default model configuration when none exists, and can remove that row again while it is
 * unchanged in the compared columns.
 */
#include <fmt/format.h>

#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

// Shared by up and down, so the down recognises the seeded row.
constexpr const char* kSeedBaseUrl = "https://api.deepseek.com";

// The NOT EXISTS guard leaves a table with any row untouched. fmt reads braces as placeholders, so
// '{{}}' is needed to store '{}'.
constexpr const char* kUpTemplate = R"sql(
INSERT INTO model_config (name, provider, model, base_url, api_key_cipher, api_key_env, request_options_json, model_type, use_multimodal, query_instruction, disabled, is_default, created_at, updated_at)
SELECT '默认模型', 'deepseek', 'deepseek-flash', '{0}', NULL, NULL, '{{}}', 'multimodal', 1, NULL, 0, 1, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE NOT EXISTS (SELECT 1 FROM model_config);
)sql";

// A row that has since been renamed or given a key no longer matches and is kept.
constexpr const char* kDownTemplate = R"sql(
DELETE FROM model_config WHERE name = '默认模型' AND provider = 'deepseek' AND model = 'deepseek-flash' AND base_url = '{0}' AND api_key_cipher IS NULL AND api_key_env IS NULL AND is_default = 1;
)sql";

}  // namespace

Migration m20261115_000001_default_model_seed() {
    return sql_migration("m20261115_000001_default_model_seed", {fmt::format(kUpTemplate, kSeedBaseUrl)},
                         {fmt::format(kDownTemplate, kSeedBaseUrl)});
}

}  // namespace qorva::db
