// The model configuration routes through the request pipeline.
#include <gtest/gtest.h>

#include "api/http/models.hpp"
#include "services/models/model_test_support.hpp"
#include "api/http/two_tab_saves.hpp"
#include "support/route_client.hpp"

namespace qorva {
namespace {

using nlohmann::json;

// Exercises the model configuration routes in process: create, list, change, make default, delete
// and read the key. Tests start from this complete valid body and alter one or two members, so
// that a refusal can be traced to that change. Requests go through a client built on a fresh state
// with the model routes registered, and results are read back through the list route and not from
// the database. A saved view's updatedAt returns as baseUpdatedAt in the next change, which is how
// edits from two dialogs are told apart.
json model_body(const std::string& name) {
    return {{"name", name},          {"provider", "openai"}, {"model", "gpt-x"}, {"baseUrl", "https://api.example.com"},
            {"modelType", "multimodal"}, {"useMultimodal", false}, {"disabled", false}, {"isDefault", false}};
}

class ModelsRoutesTest : public ::testing::Test {
protected:
    // Static, because it is called while the fixture's own members are still being initialised.
    static RouteTable routes() {
        RouteTable table;
        register_models_routes(table);
        return table;
    }
    // Returns the new id for use in paths. It checks with EXPECT because the fatal ASSERT form
    // cannot be used in a function that returns a value.
    std::int64_t create(json body) const {
        const auto response = client.send_json("POST", "/models", body);
        EXPECT_EQ(response.status, 201) << response.body;
        return testing::RouteClient::body_of(response)["id"].get<std::int64_t>();
    }

    // The state uses the directory and the client uses the state, so this order of declaration has
    // to stay.
    testing::TempDir dir;
    AppState state = testing::test_app_state(dir);
    testing::RouteClient client{state, routes()};
};

TEST_F(ModelsRoutesTest, FreshDatabaseListsTheSeededDefault) {
    const auto response = client.send("GET", "/models");
    ASSERT_EQ(response.status, 200);
    const json list = testing::RouteClient::body_of(response);
    // Fatal, because the next line reads the first element.
    ASSERT_EQ(list.size(), 1u);
    const json& view = list[0];
    EXPECT_EQ(view["name"], "默认模型");
    EXPECT_EQ(view["isDefault"], true);
    // Null and not an empty string: the seeded model has no key to show.
    EXPECT_EQ(view["apiKeyMasked"], nullptr);
    std::vector<std::string> members;
    // The plain json type sorts its members by name, so the text is parsed again into the ordered
    // type to check the order in which they were sent.
    const auto ordered = nlohmann::ordered_json::parse(response.body)[0];
    for (auto it = ordered.begin(); it != ordered.end(); ++it) members.push_back(it.key());
    EXPECT_EQ(members, (std::vector<std::string>{"id", "name", "provider", "model", "baseUrl", "apiKeyEnv",
                                                 "requestOptions", "modelType", "useMultimodal", "queryInstruction",
                                                 "disabled", "isDefault", "apiKeyConfigured", "apiKeyMasked",
                                                 "createdAt", "updatedAt"}));

    const auto id = view["id"].get<std::int64_t>();
    // The default model may be deleted like another, and it is not seeded again: the list is then
    // empty.
    EXPECT_EQ(client.send("DELETE", "/models/" + std::to_string(id)).status, 204);
    EXPECT_EQ(client.send("GET", "/models").body, "[]");
}

TEST_F(ModelsRoutesTest, WritesAnswerTheirStatusCodes) {
    const auto created = client.send_json("POST", "/models", model_body("m"));
    EXPECT_EQ(created.status, 201);
    const json view = testing::RouteClient::body_of(created);
    // The body left requestOptions out, and the view shows an empty object for it.
    EXPECT_EQ(view["requestOptions"], json::object());
    const std::string path = "/models/" + std::to_string(view["id"].get<std::int64_t>());

    auto renamed = model_body("renamed");
    renamed["isDefault"] = true;
    // Names the version this edit started from; it is the one just created, so the change goes
    // through.
    renamed["baseUpdatedAt"] = view["updatedAt"];
    const auto updated = client.send_json("PATCH", path, renamed);
    EXPECT_EQ(updated.status, 200);
    EXPECT_EQ(testing::RouteClient::body_of(updated)["isDefault"], true);

    // The order counts: the model is made default while it still exists, and the deletion leaves
    // the id unused for the checks that follow.
    for (const auto& [method, route] : std::vector<std::pair<std::string, std::string>>{
             {"PATCH", path + "/default"}, {"DELETE", path}}) {
        const auto response = client.send(method, route);
        EXPECT_EQ(response.status, 204) << route;
        EXPECT_TRUE(response.body.empty());
    }
    // everything on a deleted id answers 404
    for (const auto& [method, route] : std::vector<std::pair<std::string, std::string>>{
             {"DELETE", path}, {"PATCH", path + "/default"}, {"GET", path + "/api-key"}}) {
        const auto response = client.send(method, route);
        EXPECT_EQ(response.status, 404) << method << " " << route;
        EXPECT_EQ(testing::RouteClient::body_of(response)["code"], "model.notFound");
    }
    // Needs a valid body, because a faulty one would be answered before the id is looked up.
    const auto patched = client.send_json("PATCH", path, model_body("x"));
    EXPECT_EQ(patched.status, 404);
}

TEST_F(ModelsRoutesTest, TwoDialogsKeepEachOthersChangesAndAreToldOfTheSameOne) {
    const auto id = create(model_body("m"));
    const std::string path = "/models/" + std::to_string(id);
    // Reads the current record from the list, matching by id because the seeded model is listed as
    // well. Gives null if the id is not there.
    const auto view = [&] {
        for (const auto& model : testing::RouteClient::body_of(client.send("GET", "/models"))) {
            if (model["id"] == id) return model;
        }
        return json();
    };
    // Describes to the shared two-dialog checks how to load a model's fields, read its version and
    // save it, and which code a conflict must carry.
    const testing::EditedRecord model{
        .load_fields = [&] {
            auto fields = view();
            // These members are set by the server or derived from the key, so they are not among
            // the fields a dialog sends back.
            for (const char* shown : {"id", "apiKeyConfigured", "apiKeyMasked", "createdAt", "updatedAt"}) fields.erase(shown);
            return fields;
        },
        .load_version = [&] { return view()["updatedAt"]; },
        .save = [&](const json& fields, const json& base) {
            // The members of base are laid over the edited fields, and replace a member of the
            // same name.
            json body = fields;
            body.update(base);
            return client.send_json("PATCH", path, body);
        },
        .conflict_code = "model.conflict",
    };
    testing::expect_two_tabs_keep_both(model, "model", "gpt-a", "queryInstruction", "Answer briefly", "gpt-c");
    // Each save gets a different name, so the saves compete for one field with distinct values.
    testing::expect_one_of_simultaneous_saves(model, "name", [](int i) { return "Model " + std::to_string(i); });
    // A key typed in a stale dialog is stored with the fields it changed.
    const auto stale = testing::load_view(model);
    // Saves from a newly loaded view, which moves the stored version past the one held in the
    // stale view.
    ASSERT_EQ(testing::save_from(model, testing::load_view(model), {{"baseUrl", "https://b.example.com"}}).status, 200);
    json body = stale.fields;
    body["apiKey"] = "sk-typed-in-the-stale-dialog";
    body["disabled"] = true;
    body["baseUpdatedAt"] = stale.version;
    // Holds the value that "disabled" had when the stale dialog loaded it. The body still carries
    // the old baseUrl, but that member is not listed here.
    body["baseFields"] = {{"disabled", false}};
    ASSERT_EQ(client.send_json("PATCH", path, body).status, 200);
    // The address saved in between survives, although the stale body sent the earlier one.
    EXPECT_EQ(view()["baseUrl"], "https://b.example.com");
    EXPECT_EQ(view()["disabled"], true);
    // The key was stored even though baseFields does not list it.
    EXPECT_EQ(view()["apiKeyConfigured"], true);
}

TEST_F(ModelsRoutesTest, BodiesTheFrameRefuses) {
    const std::string valid = model_body("m").dump();
    // Three variants of the valid body, each with a single change: a member removed, a string in
    // place of a boolean, and a member added.
    auto without_type = model_body("m");
    without_type.erase("modelType");
    auto string_flag = model_body("m");
    string_flag["disabled"] = "false";
    auto extra = model_body("m");
    extra["unknown"] = 1;

    struct Case {
        std::string name;
        std::string method;
        std::string path;
        std::string body;
        std::string content_type;
        std::uint16_t status;
        // Text the response must contain. An empty string is found in every body, so those rows
        // check the status alone.
        std::string body_holds;
    };
    // Text that is not JSON is 400, while JSON that does not fit the record is 422 and names the
    // member. The last row pairs a bad id with a bad body and expects 400.
    const std::vector<Case> cases = {
        {"no JSON content type", "POST", "/models", valid, "text/plain", 415, ""},
        {"malformed", "POST", "/models", "{\"name\":", "application/json", 400, ""},
        {"missing member", "POST", "/models", without_type.dump(), "application/json", 422, "modelType"},
        {"string for boolean", "POST", "/models", string_flag.dump(), "application/json", 422, "disabled"},
        {"unknown member ignored", "POST", "/models", extra.dump(), "application/json", 201, ""},
        {"id not a number", "PATCH", "/models/abc", "not json", "application/json", 400, ""},
    };
    for (const auto& c : cases) {
        const auto response = client.send(c.method, c.path, c.body, c.content_type);
        EXPECT_EQ(response.status, c.status) << c.name << ": " << response.body;
        EXPECT_NE(response.body.find(c.body_holds), std::string::npos) << c.name << ": " << response.body;
    }
}

TEST_F(ModelsRoutesTest, ValidationErrorsComeBeforeTheLookup) {
    // A blank name sent to an id that does not exist gives 400, so the name is judged before the
    // lookup. The same id with a proper name then gives 404.
    auto blank_name = model_body(" ");
    const auto invalid = client.send_json("PATCH", "/models/999", blank_name);
    EXPECT_EQ(invalid.status, 400);
    EXPECT_EQ(invalid.body, R"({"code":"model.nameRequired","message":"Model name required.","field":"name"})");
    const auto missing = client.send_json("PATCH", "/models/999", model_body("ok"));
    EXPECT_EQ(missing.status, 404);

    auto null_options = model_body("m");
    // An explicit null is not the same as leaving the member out: omitted options become an empty
    // object, null is refused.
    null_options["requestOptions"] = nullptr;
    const auto options = client.send_json("POST", "/models", null_options);
    EXPECT_EQ(options.status, 400);
    EXPECT_EQ(testing::RouteClient::body_of(options)["field"], "requestOptions");

    auto disabled = model_body("off");
    // A disabled model can be created, but making it the default afterwards is refused.
    disabled["disabled"] = true;
    const auto off = create(disabled);
    const auto refused = client.send("PATCH", "/models/" + std::to_string(off) + "/default");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, R"({"code":"model.defaultDisabled","message":"Model default disabled."})");
}

TEST_F(ModelsRoutesTest, KeyRouteAnswersTheTrimmedKeyWithoutCaching) {
    auto keyed = model_body("k");
    // The blanks around the key must be gone when it is read back.
    keyed["apiKey"] = "  sk-live-123456789 ";
    const auto id = create(keyed);
    const auto response = client.send("GET", "/models/" + std::to_string(id) + "/api-key");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, R"({"apiKey":"sk-live-123456789"})");
    EXPECT_EQ(response.header("Cache-Control"), "no-store");
    // Makes sure there are lines to search, since the loop below would pass on an empty log.
    ASSERT_FALSE(client.exchange_log().empty());
    // Searches for the start of the key, so that a shortened form of it in the log would be
    // noticed too.
    for (const auto& line : client.exchange_log()) EXPECT_EQ(line.find("sk-live"), std::string::npos) << line;

    auto blank = model_body("b");
    // A key of blanks counts as none stored. The model also names an environment variable, but
    // this route answers with the stored key only and does not fall back to it.
    blank["apiKey"] = "   ";
    blank["apiKeyEnv"] = "HOME";
    const auto blank_id = create(blank);
    const auto none = client.send("GET", "/models/" + std::to_string(blank_id) + "/api-key");
    EXPECT_EQ(none.status, 400);
    EXPECT_EQ(testing::RouteClient::body_of(none)["code"], "model.apiKeyNotStored");
}

}  // namespace
}  // namespace qorva
