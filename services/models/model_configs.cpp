/*
 * Stores model configurations in the model_config table and turns them into masked views for the
 * interface or into decoded configurations for model calls. Input is validated first, its key is
 * encrypted, and the row is written and read back in one transaction before a view is built from
 * it. Writes that make a row the default clear the other defaults of its type in the same
 * transaction. Reads skip rows marked deleted. Database and cipher work runs inside
 * with_internal_errors, so callers see an ApiError and not the underlying exception.
 */
#include "services/models/model_configs.hpp"

#include <array>

#include <cstdlib>

#include "db/model_config.hpp"
#include "db/pool.hpp"
#include "core/view_json.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/secret.hpp"
#include "core/text.hpp"
#include "services/llm/llm_client.hpp"
#include "db/with_connection.hpp"

namespace qorva {
namespace {

constexpr std::string_view kBullets = "••••••";
constexpr std::size_t kMaskedTail = 6;

// substr stops at the end of the text, so a text shorter than the prefix compares unequal and does
// not throw.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Throws a plain runtime_error when no database is open, so call it inside with_internal_errors,
// as the functions below do.
db::PooledConnection connect(const AppState& state) {
    if (!state.db) throw std::runtime_error("database is not open");
    return state.db->acquire();
}

// Gives no cipher for an absent or blank key. Create then stores NULL, while update takes that as
// "keep the stored key". Outer white space is removed before encryption.
std::optional<std::string> encrypted_key(const AppState& state, const std::optional<std::string>& api_key) {
    if (!api_key) return std::nullopt;
    const std::string_view key = trim_white_space(*api_key);
    if (key.empty()) return std::nullopt;
    return encrypt_secret(secret_key_of(state), key);
}

// Clears the live defaults of a type; `only_current` limits it to rows that
// are default now (create), otherwise every live row is rewritten.
void clear_defaults(db::Connection& connection, std::string_view model_type, const std::string& now, bool only_current) {
    connection.execute(only_current ? "UPDATE model_config SET is_default = 0, updated_at = ? "
                                      "WHERE deleted = 0 AND is_default = 1 AND model_type = ?"
                                    : "UPDATE model_config SET is_default = 0, updated_at = ? "
                                      "WHERE deleted = 0 AND model_type = ?",
                       {now, std::string(model_type)});
}

// The order must match the column lists of both the INSERT and the UPDATE, since values are bound
// by position. These are the eleven columns from name to disabled; callers append the rest, two
// timestamps for an insert or a timestamp and the id for an update. is_default is left out because
// both statements write it as a literal 0.
std::vector<db::DbValue> column_values(const ModelInput& input, const std::optional<std::string>& cipher) {
    // An absent optional is bound as an empty value and not as "", so the row can be told apart
    // from one holding an empty string.
    auto optional_value = [](const std::optional<std::string>& text) -> db::DbValue {
        return text ? db::DbValue(*text) : db::DbValue(std::monostate{});
    };
    return {input.name,
            input.provider,
            input.model,
            optional_value(input.base_url),
            optional_value(cipher),
            optional_value(input.api_key_env),
            input.request_options.dump(),
            input.model_type,
            std::int64_t{input.use_multimodal ? 1 : 0},
            optional_value(input.query_instruction),
            std::int64_t{input.disabled ? 1 : 0}};
}

// Stored request options; text that does not parse reads as an empty object.
template <class JsonType>
JsonType stored_request_options(const std::string& text) {
    // With exceptions turned off, a bad text comes back as a discarded value, so one damaged row
    // cannot make a whole listing fail. Only text that does not parse is replaced; valid JSON of
    // another kind is returned unchanged.
    JsonType value = JsonType::parse(text, nullptr, false);
    return value.is_discarded() ? JsonType::object() : value;
}

// Reads on the caller's connection, so within a transaction it sees the rows that transaction has
// just written. A row marked deleted is reported like one that never existed.
db::ModelConfigRow live_row(db::Connection& connection, std::int64_t id) {
    auto rows = db::select_rows<db::ModelConfigRow>(connection, "WHERE id = ? AND deleted = 0", {id});
    if (rows.empty()) throw not_found("model.notFound");
    return std::move(rows.front());
}

}  // namespace

std::optional<std::string> read_env_text(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    // Only an unset variable or invalid UTF-8 gives nullopt; a variable set to nothing gives an
    // empty string.
    if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

std::string mask_api_key(std::string_view key) {
    std::string mask(kBullets);
    // Counts characters and not bytes, so the visible tail cannot begin inside one. "abcdefgh"
    // becomes "••••••cdefgh", while a key of six characters or fewer shows bullets alone.
    if (text::scalar_count(key) > kMaskedTail) mask.append(text::scalar_suffix(key, kMaskedTail));
    return mask;
}

// Used for the request body and again by update_model_config for the merged record, so a member
// added here must also be among the edited fields if updates are to keep it.
ModelInput read_model_input(const RecordReader& reader) {
    ModelInput input;
    input.name = reader.required<std::string>("name");
    input.provider = reader.required<std::string>("provider");
    input.model = reader.required<std::string>("model");
    input.base_url = reader.optional<std::string>("baseUrl");
    input.api_key = reader.optional<std::string>("apiKey");
    input.api_key_env = reader.optional<std::string>("apiKeyEnv");
    // Without this member the options stay an empty object. Whether a given value is an object is
    // checked in validate_model_input, not here.
    if (const Json* options = reader.find("requestOptions")) input.request_options = nlohmann::json(*options);
    input.model_type = reader.required<std::string>("modelType");
    input.use_multimodal = reader.required<bool>("useMultimodal");
    input.query_instruction = reader.optional<std::string>("queryInstruction");
    input.disabled = reader.required<bool>("disabled");
    input.is_default = reader.required<bool>("isDefault");
    input.base = read_save_base(reader);
    return input;
}

// The update merge picks its fields from this object by name, so a member renamed here but not in
// kEditedModelFields would be read as null there. Absent optionals are written as null and not
// left out.
Json ModelView::to_json() const {
    auto optional_json = [](const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); };
    Json view = Json::object();
    view["id"] = id;
    view["name"] = name;
    view["provider"] = provider;
    view["model"] = model;
    view["baseUrl"] = optional_json(base_url);
    view["apiKeyEnv"] = optional_json(api_key_env);
    view["requestOptions"] = request_options;
    view["modelType"] = model_type;
    view["useMultimodal"] = use_multimodal;
    view["queryInstruction"] = optional_json(query_instruction);
    view["disabled"] = disabled;
    view["isDefault"] = is_default;
    view["apiKeyConfigured"] = api_key_configured;
    view["apiKeyMasked"] = optional_json(api_key_masked);
    view["createdAt"] = created_at;
    view["updatedAt"] = updated_at;
    return view;
}

// Works on its own copy, so callers have to go on with the returned value. The checks run in a
// fixed order and stop at the first failure: with both name and provider blank, only the name is
// reported. The API key is not touched here; encrypted_key trims it.
ModelInput validate_model_input(ModelInput input) {
    input.name = std::string(trim_white_space(input.name));
    input.provider = std::string(trim_white_space(input.provider));
    input.model = std::string(trim_white_space(input.model));
    if (input.name.empty()) throw bad_request("model.nameRequired").with_field("name");
    if (input.provider.empty()) throw bad_request("model.providerRequired").with_field("provider");
    if (input.model.empty()) throw bad_request("model.modelRequired").with_field("model");
    if (input.model_type != "embedding" && input.model_type != "multimodal") {
        throw bad_request("model.typeInvalid").with_field("modelType");
    }
    // find_default_model selects enabled rows only, so a disabled default would leave its type
    // without a usable model.
    if (input.is_default && input.disabled) throw bad_request("model.defaultDisabled");
    input.base_url = trimmed_non_empty(input.base_url);
    if (input.base_url && !starts_with(*input.base_url, "http://") && !starts_with(*input.base_url, "https://")) {
        throw bad_request("model.baseUrlInvalid").with_field("baseUrl");
    }
    if (!input.request_options.is_object()) throw bad_request("model.requestOptionsInvalid").with_field("requestOptions");
    input.api_key_env = trimmed_non_empty(input.api_key_env);
    input.query_instruction = trimmed_non_empty(input.query_instruction);
    return input;
}

// A stored key takes precedence over the environment variable, the same order as in
// resolve_model_config, so the view describes the key a model call would use.
ModelView model_view_from_row(const SecretKeyBytes& secret_key, const db::ModelConfigRow& row) {
    ModelView view;
    view.id = row.id;
    view.name = row.name;
    view.provider = row.provider;
    view.model = row.model;
    view.base_url = row.base_url;
    view.api_key_env = row.api_key_env;
    view.request_options = stored_request_options<Json>(row.request_options_json);
    view.model_type = row.model_type;
    view.use_multimodal = row.use_multimodal;
    view.query_instruction = row.query_instruction;
    view.disabled = row.disabled;
    view.is_default = row.is_default;
    view.created_at = row.created_at;
    view.updated_at = row.updated_at;
    if (row.api_key_cipher) {
        // Set before decryption is tried: a key that cannot be decrypted still shows as
        // configured, only without a mask. The failure is logged and swallowed so that the other
        // rows of a list are still shown.
        view.api_key_configured = true;
        try {
            view.api_key_masked = mask_api_key(decrypt_secret(secret_key, *row.api_key_cipher));
        } catch (const std::exception&) {
            const std::string code = "model.credentialDecryptFailed";
            logger("qorva::services::models")
                ->warn("could not mask stored API key model_id={} code={} description={}", row.id, code,
                       message_from_code(code));
        }
    } else if (row.api_key_env) {
        // A key from the environment is reported as present or not, but gets no mask.
        view.api_key_configured = read_env_text(*row.api_key_env).has_value();
    }
    return view;
}

std::vector<ModelView> list_model_configs(const AppState& state) {
    return with_internal_errors([&] {
        auto connection = connect(state);
        // Defaults come first, and the id settles the order of equal names so that the list stays
        // stable between calls.
        const auto rows = db::select_rows<db::ModelConfigRow>(
            *connection, "WHERE deleted = 0 ORDER BY is_default DESC, name ASC, id ASC");
        std::vector<ModelView> views;
        views.reserve(rows.size());
        // The secret key is asked for once a row is at hand, so an empty table lists without one.
        for (const auto& row : rows) views.push_back(model_view_from_row(secret_key_of(state), row));
        return views;
    });
}

db::ModelConfigRow find_model_config(const AppState& state, std::int64_t id) {
    return with_internal_errors([&] {
        auto connection = connect(state);
        return live_row(*connection, id);
    });
}

ModelView create_model_config(const AppState& state, ModelInput input) {
    input = validate_model_input(std::move(input));
    return with_internal_errors([&] {
        const std::string now = utc_now_text();
        const auto cipher = encrypted_key(state, input.api_key);
        auto connection = connect(state);
        // The insert, the change of default and the read-back share this transaction, so others do
        // not see the new default beside the old one.
        db::Transaction transaction(*connection);
        auto values = column_values(input, cipher);
        // Pushed twice, for created_at and then updated_at.
        values.push_back(now);
        values.push_back(now);
        connection->execute(
            "INSERT INTO model_config (name, provider, model, base_url, api_key_cipher, api_key_env, "
            "request_options_json, model_type, use_multimodal, query_instruction, disabled, is_default, created_at, "
            "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?)",
            values);
        const std::int64_t id = connection->last_insert_rowid();
        // The row goes in as non-default, the old default is cleared, and only then is the new one
        // marked. At no point between these statements does the type have two defaults.
        if (input.is_default) {
            clear_defaults(*connection, input.model_type, now, true);
            connection->execute("UPDATE model_config SET is_default = 1 WHERE id = ?", {id});
        }
        auto row = live_row(*connection, id);
        transaction.commit();
        return model_view_from_row(secret_key_of(state), row);
    });
}

namespace {

// The fields a writer edits, under their wire names; the key is not among
// them: a key typed is always stored, and none typed keeps the stored one.
constexpr std::array<const char*, 11> kEditedModelFields = {
    "name", "provider", "model", "baseUrl", "apiKeyEnv", "requestOptions", "modelType", "useMultimodal",
    "queryInstruction", "disabled", "isDefault"};

// A name the view does not contain becomes null, so the result has the same eleven members
// whatever the view holds.
Json edited_model_fields(const Json& view) {
    Json fields = Json::object();
    for (const char* key : kEditedModelFields) fields[key] = view.contains(key) ? view[key] : Json(nullptr);
    return fields;
}

// Has to yield the same names and JSON forms as the overload for views, since the merge sets the
// two side by side. An absent base URL, for example, must be null in both, or it would look like
// an edit.
Json edited_model_fields(const ModelInput& input) {
    Json fields = Json::object();
    fields["name"] = input.name;
    fields["provider"] = input.provider;
    fields["model"] = input.model;
    fields["baseUrl"] = nullable(input.base_url);
    fields["apiKeyEnv"] = nullable(input.api_key_env);
    // The input and the view use different JSON types, so the options are carried over as text.
    fields["requestOptions"] = Json::parse(input.request_options.dump());
    fields["modelType"] = input.model_type;
    fields["useMultimodal"] = input.use_multimodal;
    fields["queryInstruction"] = nullable(input.query_instruction);
    fields["disabled"] = input.disabled;
    fields["isDefault"] = input.is_default;
    return fields;
}

}  // namespace

// Validates the input, merges it with the stored row against the base the dialog loaded, and
// writes the merged result. Fields are taken from the merged record from there on, not from the
// caller's input.
ModelView update_model_config(const AppState& state, std::int64_t id, ModelInput input) {
    input = validate_model_input(std::move(input));
    // The returned row is dropped; the call reports a missing id before a transaction is opened.
    // The row is read again inside it, because it may have changed in between.
    find_model_config(state, id);
    return with_internal_errors([&] {
        auto connection = connect(state);
        // The check against the dialog's base and the write are one transaction.
        db::Transaction transaction(*connection);
        const auto existing = live_row(*connection, id);
        const Json merged = merge_saved_fields(
            edited_model_fields(model_view_from_row(secret_key_of(state), existing).to_json()), existing.updated_at,
            edited_model_fields(input), input.base, "model.conflict");
        // The key must be taken out first: the merged record has no apiKey, and the next statement
        // replaces the whole input.
        auto api_key = std::move(input.api_key);
        input = read_model_input(RecordReader(merged, "ModelInput"));
        auto cipher = encrypted_key(state, api_key);
        if (!cipher) cipher = existing.api_key_cipher;  // an update never clears a stored key
        // The stored timestamp is also what the merge above receives, so a change to how it is set
        // affects conflict checks.
        const std::string now = utc_now_text_after(existing.updated_at);
        auto values = column_values(input, cipher);
        values.push_back(now);
        values.push_back(id);
        connection->execute(
            "UPDATE model_config SET name = ?, provider = ?, model = ?, base_url = ?, api_key_cipher = ?, "
            "api_key_env = ?, request_options_json = ?, model_type = ?, use_multimodal = ?, query_instruction = ?, "
            "disabled = ?, is_default = 0, updated_at = ? WHERE id = ?",
            values);
        // The UPDATE has just written is_default as 0. A merged value of false therefore gives the
        // default up, and true has to set it again after the others are cleared.
        if (input.is_default) {
            clear_defaults(*connection, input.model_type, now, false);
            connection->execute("UPDATE model_config SET is_default = 1 WHERE id = ?", {id});
        }
        auto row = live_row(*connection, id);
        transaction.commit();
        return model_view_from_row(secret_key_of(state), row);
    });
}

// The type to clear is taken from the row itself, so making an embedding model the default leaves
// the multimodal default alone.
void set_default_model_config(const AppState& state, std::int64_t id) {
    const db::ModelConfigRow row = find_model_config(state, id);
    if (row.disabled) throw bad_request("model.defaultDisabled");
    with_internal_errors([&] {
        const std::string now = utc_now_text();
        auto connection = connect(state);
        db::Transaction transaction(*connection);
        // Clears every live row of the type, this one included, so it has to run before the row is
        // marked.
        clear_defaults(*connection, row.model_type, now, false);
        connection->execute("UPDATE model_config SET is_default = 1, updated_at = ? WHERE id = ?", {now, id});
        transaction.commit();
    });
}

// Marks the row and keeps it in the table; the reads in this code filter on deleted = 0. The
// lookup comes first because the UPDATE alone would not report an unknown or already deleted id.
void delete_model_config(const AppState& state, std::int64_t id) {
    find_model_config(state, id);
    with_internal_errors([&] {
        auto connection = connect(state);
        connection->execute("UPDATE model_config SET deleted = 1, is_default = 0, updated_at = ? WHERE id = ?",
                            {utc_now_text(), id});
    });
}

// Covers keys stored in the row only: a model that takes its key from an environment variable gets
// the "not stored" error. Unlike in the view, a failed decryption is passed on as
// "internal.error".
std::string read_stored_api_key(const AppState& state, std::int64_t id) {
    const db::ModelConfigRow row = find_model_config(state, id);
    if (!row.api_key_cipher) throw bad_request("model.apiKeyNotStored");
    return with_internal_errors([&] { return decrypt_secret(secret_key_of(state), *row.api_key_cipher); });
}

// The variable is consulted only when the row has no cipher, so a stored key that fails to decrypt
// throws and does not fall back. An unset variable gives an empty key, which load_default_model
// then judges.
ModelConfig resolve_model_config(const AppState& state, const db::ModelConfigRow& row) {
    ModelConfig config;
    if (row.api_key_cipher) {
        config.api_key = with_internal_errors([&] { return decrypt_secret(secret_key_of(state), *row.api_key_cipher); });
    } else if (row.api_key_env) {
        config.api_key = read_env_text(*row.api_key_env).value_or(std::string());
    }
    config.request_options = stored_request_options<nlohmann::json>(row.request_options_json);
    config.id = row.id;
    config.name = row.name;
    config.provider = row.provider;
    config.model = row.model;
    config.model_type = row.model_type;
    config.base_url = row.base_url;
    config.query_instruction = row.query_instruction;
    config.use_multimodal = row.use_multimodal;
    return config;
}

ModelConfig find_default_model(const AppState& state, std::string_view model_type) {
    auto rows = with_internal_errors([&] {
        auto connection = connect(state);
        return db::select_rows<db::ModelConfigRow>(
            *connection, "WHERE model_type = ? AND disabled = 0 AND is_default = 1 AND deleted = 0 LIMIT 1",
            {std::string(model_type)});
    });
    // A default that is disabled or deleted does not match the query, so it ends here as well.
    if (rows.empty()) throw bad_request("model.notConfigured");
    return resolve_model_config(state, rows.front());
}

ModelConfig load_default_model(const AppState& state, std::string_view model_type) {
    ModelConfig config = find_default_model(state, model_type);
    if (model_key_missing(config)) throw bad_request("model.apiKeyRequired");
    return config;
}

}  // namespace qorva
