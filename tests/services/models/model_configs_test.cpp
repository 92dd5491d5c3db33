/*
 * Exercises the stored model configurations through the service functions, on a database of its
 * own for each fixture test. Inputs are validated and normalised before they are written; the
 * tests then read the result back through the list, through the default lookups or straight from
 * the table. Two lookups recur: find_default_model returns the default even without a usable key,
 * while load_default_model also refuses one whose key is needed and absent. At most one default
 * per model type is expected, and losing it must end in an error rather than in another row being
 * picked.
 */
#include "services/models/model_configs.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "db/model_config.hpp"
#include "db/pool.hpp"
#include "model_test_support.hpp"
#include "core/error.hpp"

namespace qorva {
namespace {

using nlohmann::json;

// A valid input with no key, no key variable and not disabled, so a test changes just the fields
// it is about.
ModelInput input(std::string name, bool is_default = false, std::string model_type = "multimodal") {
    ModelInput in;
    in.name = std::move(name);
    in.provider = "openai";
    in.model = "gpt-x";
    in.base_url = "https://api.example.com/v1";
    in.model_type = std::move(model_type);
    in.is_default = is_default;
    return in;
}

// Leaving out the field asserts that the error names none; it does not skip the check.
void expect_api_error(const std::function<void()>& action, std::uint16_t status, const std::string& code,
                      std::optional<std::string> field = std::nullopt) {
    // ADD_FAILURE records the failure without throwing, so a missing error is reported once. An
    // exception of another type is not caught here and fails the test by itself.
    try {
        action();
        ADD_FAILURE() << "expected " << code;
    } catch (const ApiError& error) {
        EXPECT_EQ(error.status(), status) << code;
        EXPECT_EQ(error.code(), code);
        EXPECT_EQ(error.field(), field) << code;
    }
}

class ModelConfigsTest : public ::testing::Test {
protected:
    // Later writes need a later time text (milliseconds).
    static void tick() { std::this_thread::sleep_for(std::chrono::milliseconds(3)); }

    // Reads the table directly, so deleted rows are found too, which the list does not show. A
    // missing id makes at(0) throw.
    db::ModelConfigRow row(std::int64_t id) const {
        auto connection = state.db->acquire();
        return db::select_rows<db::ModelConfigRow>(*connection, "WHERE id = ?", {id}).at(0);
    }
    // Writes past the service and its validation, to set up states the service functions would
    // refuse or not produce.
    void sql(const std::string& text, const std::vector<db::DbValue>& params = {}) const {
        auto connection = state.db->acquire();
        connection->execute(text, params);
    }
    // Takes the first listed row, which is the seeded one only while no other default sorts before
    // it; the tests call it before creating anything.
    std::int64_t seeded_id() const { return list_model_configs(state).at(0).id; }

    // Declared before the state, which is built from it: members are built in this order and
    // destroyed in reverse, so the state goes before its directory.
    testing::TempDir dir;
    AppState state = testing::test_app_state(dir);
};

TEST(ModelInputValidation, ChecksInOrderAndNormalises) {
    // The code is what tells valid from refused here: an empty one means the changed input must
    // pass.
    struct Case {
        std::string name;
        std::function<void(ModelInput&)> change;
        std::string code;  // empty: valid
        std::optional<std::string> field;
    };
    const std::vector<Case> cases = {
        {"blank name", [](ModelInput& i) { i.name = " \xE3\x80\x80 "; }, "model.nameRequired", "name"},
        {"blank provider", [](ModelInput& i) { i.provider = "\t"; }, "model.providerRequired", "provider"},
        {"blank model", [](ModelInput& i) { i.model = ""; }, "model.modelRequired", "model"},
        {"type case", [](ModelInput& i) { i.model_type = "Multimodal"; }, "model.typeInvalid", "modelType"},
        {"type spaces", [](ModelInput& i) { i.model_type = " multimodal"; }, "model.typeInvalid", "modelType"},
        {"embedding", [](ModelInput& i) { i.model_type = "embedding"; }, "", std::nullopt},
        {"default and disabled before base URL",
         [](ModelInput& i) {
             // Breaks two rules at once, the default flag on a disabled row and the base URL. The
             // expected code shows that the flags are checked first.
             i.is_default = true;
             i.disabled = true;
             i.base_url = "ftp://x";
         },
         "model.defaultDisabled", std::nullopt},
        {"ftp", [](ModelInput& i) { i.base_url = "ftp://x"; }, "model.baseUrlInvalid", "baseUrl"},
        {"capital scheme", [](ModelInput& i) { i.base_url = "HTTPS://x"; }, "model.baseUrlInvalid", "baseUrl"},
        {"short prefix", [](ModelInput& i) { i.base_url = "http:/"; }, "model.baseUrlInvalid", "baseUrl"},
        {"bare prefix", [](ModelInput& i) { i.base_url = "http://"; }, "", std::nullopt},
        {"options null", [](ModelInput& i) { i.request_options = nullptr; }, "model.requestOptionsInvalid",
         "requestOptions"},
        {"options array", [](ModelInput& i) { i.request_options = json::array(); }, "model.requestOptionsInvalid",
         "requestOptions"},
        {"options text", [](ModelInput& i) { i.request_options = "x"; }, "model.requestOptionsInvalid",
         "requestOptions"},
    };
    for (const auto& c : cases) {
        // A fresh valid input for each case, so no change carries over to the next one.
        ModelInput in = input("n");
        c.change(in);
        if (c.code.empty()) {
            EXPECT_NO_THROW(validate_model_input(in)) << c.name;
        } else {
            expect_api_error([&] { validate_model_input(in); }, 400, c.code, c.field);
        }
    }

    // The normalised values are in the returned copy. Texts lose their outer blanks, and optional
    // fields that hold only blanks become absent: a base URL of three blanks is no error, unlike
    // "http:/".
    ModelInput spaced = input("  My model ");
    spaced.base_url = "   ";
    spaced.api_key_env = " ";
    spaced.query_instruction = "  ask  ";
    const ModelInput normal = validate_model_input(spaced);
    EXPECT_EQ(normal.name, "My model");
    EXPECT_EQ(normal.base_url, std::nullopt);
    EXPECT_EQ(normal.api_key_env, std::nullopt);
    EXPECT_EQ(normal.query_instruction, "ask");
}

// Characters are counted, not bytes: the last key has eight, and its last six are shown whole
// although each takes several bytes. Exactly six characters are still hidden entirely, as the tail
// would be the whole key. The row of dots has the same length for each key, so it says nothing
// about the real one.
TEST(ModelKeyMask, ShowsOnlyTheLastSixCharactersOfLongerKeys) {
    EXPECT_EQ(mask_api_key("abcdef"), "••••••");
    EXPECT_EQ(mask_api_key(""), "••••••");
    EXPECT_EQ(mask_api_key("sk-1234567"), "••••••234567");
    EXPECT_EQ(mask_api_key("密钥一二三四五六"), "••••••一二三四五六");
}

TEST_F(ModelConfigsTest, FreshDatabaseLoadsTheSeededDefault) {
    const auto views = list_model_configs(state);
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].name, "默认模型");
    EXPECT_TRUE(views[0].is_default);
    EXPECT_FALSE(views[0].api_key_configured);
    // The seeded row has no key, so finding it works here while loading it for use is refused
    // below.
    const ModelConfig config = find_default_model(state, "multimodal");
    EXPECT_EQ(config.provider, "deepseek");
    EXPECT_EQ(config.model, "deepseek-flash");
    EXPECT_EQ(config.api_key, "");
    EXPECT_TRUE(config.use_multimodal);
    EXPECT_TRUE(config.request_options.is_object());
    // Without a key it is never used: nothing goes to the provider it names.
    expect_api_error([&] { load_default_model(state, "multimodal"); }, 400, "model.apiKeyRequired");
    // No embedding default is seeded, and both lookups report that in the same way, before any
    // question of a key.
    expect_api_error([&] { load_default_model(state, "embedding"); }, 400, "model.notConfigured");
    expect_api_error([&] { find_default_model(state, "embedding"); }, 400, "model.notConfigured");
}

TEST_F(ModelConfigsTest, CreatingADefaultTouchesOnlyThePreviousDefault) {
    const auto seeded = seeded_id();
    const auto other = create_model_config(state, input("other"));
    // Taken before the pause, so a rewrite of the seeded row has to show up as a different time.
    const auto seeded_before = row(seeded);
    tick();
    const auto created = create_model_config(state, input("new", true));
    EXPECT_TRUE(created.is_default);
    EXPECT_FALSE(row(seeded).is_default);
    EXPECT_NE(row(seeded).updated_at, seeded_before.updated_at);
    // A row that was not the default keeps its time, which shows that creating clears the old
    // default alone instead of rewriting the whole type.
    EXPECT_EQ(row(other.id).updated_at, other.updated_at);
    EXPECT_EQ(created.created_at, created.updated_at);
    EXPECT_EQ(find_default_model(state, "multimodal").id, created.id);
    // a default of the other type leaves this one alone
    create_model_config(state, input("embed", true, "embedding"));
    EXPECT_EQ(find_default_model(state, "multimodal").id, created.id);
}

TEST_F(ModelConfigsTest, UpdateAndSetDefaultRewriteEveryLiveRowOfTheType) {
    const auto a = create_model_config(state, input("a"));
    const auto b = create_model_config(state, input("b"));
    tick();
    testing::update_as_loaded(state, a.id, input("a", true));
    // Row b was neither the default nor the one updated, yet its time changes: unlike creating,
    // updating a row to default writes all live rows of the type.
    EXPECT_NE(row(b.id).updated_at, b.updated_at);
    EXPECT_EQ(find_default_model(state, "multimodal").id, a.id);

    // Read again because the update above has already changed the time of b; the value returned on
    // creation would prove nothing about the next call.
    const auto b_before = row(b.id);
    tick();
    set_default_model_config(state, b.id);
    EXPECT_TRUE(row(b.id).is_default);
    EXPECT_NE(row(b.id).updated_at, b_before.updated_at);
    EXPECT_FALSE(row(a.id).is_default);
    // the current default again: still the default
    set_default_model_config(state, b.id);
    EXPECT_EQ(find_default_model(state, "multimodal").id, b.id);
}

// Each case takes the default away in a different way, and afterwards both lookups must report
// that none is configured.
TEST_F(ModelConfigsTest, TheServerNeverChoosesASuccessorDefault) {
    struct Case {
        std::string name;
        std::function<void(std::int64_t)> remove_default;
    };
    const std::vector<Case> cases = {
        {"update without default", [&](std::int64_t id) { testing::update_as_loaded(state, id, input("x")); }},
        {"update disabled",
         [&](std::int64_t id) {
             auto in = input("x");
             in.disabled = true;
             testing::update_as_loaded(state, id, in);
         }},
        {"update to the other type", [&](std::int64_t id) { testing::update_as_loaded(state, id, input("x", true, "embedding")); }},
        {"delete", [&](std::int64_t id) { delete_model_config(state, id); }},
        {"disabled outside these operations",
         [&](std::int64_t id) { sql("UPDATE model_config SET disabled = 1 WHERE id = ?", {id}); }},
    };
    for (const auto& c : cases) {
        // Leaves an enabled row of the same type that could take over, so the error cannot come
        // from a lack of candidates. Rows of earlier rounds remain as well; names may repeat.
        create_model_config(state, input("spare"));
        const auto current = create_model_config(state, input("current", true));
        c.remove_default(current.id);
        expect_api_error([&] { load_default_model(state, "multimodal"); }, 400, "model.notConfigured");
        expect_api_error([&] { find_default_model(state, "multimodal"); }, 400, "model.notConfigured");
        SCOPED_TRACE(c.name);
    }
}

TEST_F(ModelConfigsTest, DefaultRefusalsAndMissingRows) {
    auto disabled = input("off");
    disabled.disabled = true;
    const auto off = create_model_config(state, disabled);
    // A disabled row may exist but cannot be made the default, the same rule the validation
    // applies to an input with both flags.
    expect_api_error([&] { set_default_model_config(state, off.id); }, 400, "model.defaultDisabled");

    delete_model_config(state, off.id);
    // Four actions aim at the deleted row and the last at an id that was never created; callers
    // get the same 404 for both.
    const std::vector<std::function<void()>> on_deleted = {
        [&] { testing::update_as_loaded(state, off.id, input("x")); },
        [&] { set_default_model_config(state, off.id); },
        [&] { delete_model_config(state, off.id); },
        [&] { read_stored_api_key(state, off.id); },
        [&] { testing::update_as_loaded(state, 999, input("x")); },
    };
    for (const auto& action : on_deleted) expect_api_error(action, 404, "model.notFound");
    // validation comes before the lookup
    expect_api_error([&] { testing::update_as_loaded(state, 999, input(" ")); }, 400, "model.nameRequired", "name");
    // Deleting only marks the row: it stays in the table, and the refused actions above have not
    // revived it or made it the default.
    EXPECT_TRUE(row(off.id).deleted);
    EXPECT_FALSE(row(off.id).is_default);
}

TEST_F(ModelConfigsTest, StoredKeysAreEncryptedMaskedAndKeptOnUpdate) {
    auto with_key = input("keyed");
    // The outer blanks are dropped before the key is stored, so the mask ends in 123456 and the
    // key reads back without them.
    with_key.api_key = "  sk-abcdef123456 ";
    const auto view = create_model_config(state, with_key);
    EXPECT_TRUE(view.api_key_configured);
    EXPECT_EQ(view.api_key_masked, "••••••123456");
    // The view goes out as JSON, so neither the key nor its hidden beginning may appear in any
    // field of it.
    EXPECT_EQ(view.to_json().dump().find("sk-abcdef"), std::string::npos);
    const auto stored = row(view.id).api_key_cipher;
    ASSERT_TRUE(stored);
    // rfind with position 0 matches at the very start only, so this checks the prefix of the
    // stored text.
    EXPECT_EQ(stored->rfind("v1.", 0), 0u);
    EXPECT_EQ(read_stored_api_key(state, view.id), "sk-abcdef123456");

    // An absent key and one of blanks both mean that the stored key is kept; an update cannot
    // clear it in either way.
    for (const std::optional<std::string>& blank : {std::optional<std::string>(), std::optional<std::string>("   ")}) {
        auto again = input("keyed");
        again.api_key = blank;
        testing::update_as_loaded(state, view.id, again);
        EXPECT_EQ(read_stored_api_key(state, view.id), "sk-abcdef123456");
    }
    // Made the default at the same time, so that the new key can be read back through
    // load_default_model.
    auto replaced = input("keyed", true);
    replaced.api_key = "new-key";
    testing::update_as_loaded(state, view.id, replaced);
    EXPECT_EQ(load_default_model(state, "multimodal").api_key, "new-key");

    const auto keyless = create_model_config(state, input("none"));
    EXPECT_EQ(keyless.api_key_masked, std::nullopt);
    expect_api_error([&] { read_stored_api_key(state, keyless.id); }, 400, "model.apiKeyNotStored");
}

TEST_F(ModelConfigsTest, KeysFromTheEnvironment) {
    const std::string variable = "QORVA_MODELS_TEST_KEY";
    auto env_input = input("env", true);
    // The blanks around the name are trimmed when it is stored; the view created below returns the
    // bare name.
    env_input.api_key_env = " " + variable + " ";
    {
        // The row created in this block stays for the following ones, which change only the
        // variable. Its value is therefore looked up at each read and not copied into the row.
        testing::EnvGuard unset(variable, std::nullopt);
        const auto view = create_model_config(state, env_input);
        EXPECT_EQ(view.api_key_env, variable);
        EXPECT_FALSE(view.api_key_configured);
        EXPECT_EQ(find_default_model(state, "multimodal").api_key, "");
        expect_api_error([&] { load_default_model(state, "multimodal"); }, 400, "model.apiKeyRequired");
        // Reading a stored key never falls back to the variable.
        expect_api_error([&] { read_stored_api_key(state, view.id); }, 400, "model.apiKeyNotStored");
    }
    {
        testing::EnvGuard empty(variable, "");
        EXPECT_TRUE(list_model_configs(state).at(0).api_key_configured);
        // Position 0 is this configuration because defaults are listed first. A key from the
        // environment gets no mask, only a stored one does.
        EXPECT_EQ(list_model_configs(state).at(0).api_key_masked, std::nullopt);
    }
    {
        testing::EnvGuard set(variable, " env-key ");
        // The value of the variable is used as it stands, blanks included, whereas a typed key is
        // trimmed before it is stored.
        EXPECT_EQ(load_default_model(state, "multimodal").api_key, " env-key ");
        // a stored key wins over the variable
        auto both = env_input;
        both.api_key = "stored";
        testing::update_as_loaded(state, load_default_model(state, "multimodal").id, both);
        EXPECT_EQ(load_default_model(state, "multimodal").api_key, "stored");
    }
}

// Without a key the base URL decides: loopback hosts may be used, others are refused. The last
// case begins like a loopback address but is a longer host name, so comparing prefixes would
// wrongly let it pass.
TEST_F(ModelConfigsTest, AKeyLessDefaultIsUsedOnlyForAModelServerOnThisMachine) {
    const std::string variable = "QORVA_MODELS_KEYLESS_TEST_KEY";
    struct Case {
        const char* label;
        std::string base_url;
        std::optional<std::string> key;
        std::optional<std::string> env_value;  // of `variable`, named by the configuration
        bool usable;
    };
    // A variable holding only blanks counts as no key, so that case is refused just like the one
    // with the variable unset.
    const std::vector<Case> cases = {
        {"provider.invalid, no key", "https://provider.invalid/v1", std::nullopt, std::nullopt, false},
        {"variable unset", "https://provider.invalid/v1", std::nullopt, std::nullopt, false},
        {"variable of blanks", "https://provider.invalid/v1", std::nullopt, "  ", false},
        {"variable set", "https://provider.invalid/v1", std::nullopt, "env-key", true},
        {"stored key", "https://provider.invalid/v1", "sk-1", std::nullopt, true},
        {"loopback, no key", "http://127.0.0.1:11434/v1", std::nullopt, std::nullopt, true},
        {"localhost, no key", "http://localhost:8000/v1", std::nullopt, std::nullopt, true},
        {"looks local, is not", "http://127.0.0.1.provider.invalid/v1", std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Set for all cases, also those that do not name the variable, so a value from the
        // surrounding environment cannot change a result.
        testing::EnvGuard env(variable, c.env_value);
        auto in = input(c.label, true);
        in.base_url = c.base_url;
        in.api_key = c.key;
        // The configuration names the variable when the case gives it a value, and in the one case
        // picked out by its label. Renaming that label would silently turn it into a second "no
        // key" case.
        if (c.env_value || std::string_view(c.label) == "variable unset") in.api_key_env = variable;
        // Each round creates a new default, which replaces that of the round before, so the lookup
        // below sees this case's row.
        create_model_config(state, in);
        if (c.usable) {
            EXPECT_EQ(load_default_model(state, "multimodal").name, c.label);
        } else {
            expect_api_error([&] { load_default_model(state, "multimodal"); }, 400, "model.apiKeyRequired");
        }
    }
}

TEST_F(ModelConfigsTest, DamagedStoredValuesDoNotBreakTheList) {
    const auto view = create_model_config(state, input("damaged", true));
    // Damages both columns at once: the cipher keeps its prefix but cannot be decrypted, and the
    // options are no valid JSON.
    sql("UPDATE model_config SET api_key_cipher = 'v1.bm90.YQ==', request_options_json = '{oops' WHERE id = ?",
        {view.id});
    const auto listed = list_model_configs(state).at(0);
    EXPECT_EQ(listed.id, view.id);
    // A damaged key still counts as configured, only its mask is absent, and the unreadable
    // options appear as an empty object. One bad row thus does not take the list away.
    EXPECT_TRUE(listed.api_key_configured);
    EXPECT_EQ(listed.api_key_masked, std::nullopt);
    EXPECT_EQ(listed.request_options, Json::object());
    // Using the key is a different matter: damage is a server error, not the 400 for an absent
    // key, so it is not mistaken for a key never entered.
    expect_api_error([&] { load_default_model(state, "multimodal"); }, 500, "internal.error");
    expect_api_error([&] { read_stored_api_key(state, view.id); }, 500, "internal.error");

    // With the cipher gone only the options are still damaged, and the lookup reads them as an
    // empty object like the list does.
    sql("UPDATE model_config SET api_key_cipher = NULL WHERE id = ?", {view.id});
    EXPECT_EQ(find_default_model(state, "multimodal").request_options, json::object());
}

TEST_F(ModelConfigsTest, ListsDefaultsFirstThenByNameThenId) {
    // Read before the others are created, because afterwards the embedding default takes the first
    // place.
    const auto seeded_id_before = seeded_id();
    const auto b1 = create_model_config(state, input("b"));
    const auto a = create_model_config(state, input("a"));
    const auto b2 = create_model_config(state, input("b"));
    // Its name would put it before "a" among the rows that are not default, so it would show up in
    // the order if deleted rows were listed.
    const auto gone = create_model_config(state, input("0"));
    const auto top = create_model_config(state, input("z", true, "embedding"));
    delete_model_config(state, gone.id);
    std::vector<std::int64_t> ids;
    for (const auto& view : list_model_configs(state)) ids.push_back(view.id);
    // names compare by bytes: "z" comes before "默认模型"
    EXPECT_EQ(ids, (std::vector<std::int64_t>{top.id, seeded_id_before, a.id, b1.id, b2.id}));
}

TEST_F(ModelConfigsTest, AFailedWriteChangesNothing) {
    const auto a = create_model_config(state, input("a"));
    // the last statement of the transaction fails after the defaults were cleared
    sql("CREATE TRIGGER refuse_a BEFORE UPDATE OF is_default ON model_config WHEN NEW.id = " + std::to_string(a.id) +
        " AND NEW.is_default = 1 BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The trigger lets the clearing of the old default pass, since that writes 0, and refuses only
    // the 1 for row a. In SQLite, ABORT undoes just the failing statement, so the earlier clearing
    // disappears only if the service rolls its transaction back.
    const auto before = list_model_configs(state);
    expect_api_error([&] { set_default_model_config(state, a.id); }, 500, "internal.error");
    const auto after = list_model_configs(state);
    ASSERT_EQ(before.size(), after.size());
    // Comparing by position works because an unchanged table lists in the same order. The old
    // default has to keep its flag and the rows their times, so a half-done switch would be
    // noticed.
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(before[i].is_default, after[i].is_default);
        EXPECT_EQ(before[i].updated_at, after[i].updated_at);
    }
}

}  // namespace
}  // namespace qorva
