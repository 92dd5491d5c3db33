// Observations read from runner answers, their signature and decision
// snapshot, and the small rules around them (no runner involved).
#include <gtest/gtest.h>

#include "services/exploration/bridge/evidence_records.hpp"
#include "services/exploration/bridge/observation.hpp"

namespace qorva::exploration {
namespace {

Json node(std::string label, std::string ref, std::string role, Json extra = Json::object()) {
    Json n = {{"label", label}, {"ref", ref}, {"role", role}};
    for (auto it = extra.begin(); it != extra.end(); ++it) n[it.key()] = it.value();
    return n;
}

TEST(PageAnswer, WrongShapesGiveDefaultsNeverErrors) {
    const auto empty = observation_from_page_answer(Json());
    EXPECT_EQ(empty.device_kind, "web");
    EXPECT_EQ(empty.url, "");
    EXPECT_TRUE(empty.elements.empty());
    EXPECT_EQ(empty.total_elements, 0u);
    EXPECT_FALSE(empty.truncated);
    EXPECT_FALSE(empty.captured_at.empty());

    const auto counted = observation_from_page_answer(Json::parse(
        R"({"url":5,"title":"T","elements":[{"selector":"#a","role":"button","name":"A","disabled":false},1,"x"],
            "validationErrors":["bad",3,"worse"],"truncated":"yes","totalElements":-2})"));
    EXPECT_EQ(counted.url, "");
    EXPECT_EQ(counted.total_elements, 3u) << "a negative total falls back to the list length";
    EXPECT_EQ(counted.validation_errors, (std::vector<std::string>{"bad", "worse"}));
    EXPECT_FALSE(counted.truncated);
    // Element members come out sorted by name.
    EXPECT_EQ(to_json_text(counted.elements[0]), R"({"disabled":false,"name":"A","role":"button","selector":"#a"})");
}

TEST(MobileSnapshot, FlattensVisibleNodesIntoTextsElementsAndFeedback) {
    const Json snapshot = {{"nodes", Json::array({
        node("Hidden", "r0", "button", {{"visibleToUser", false}}),
        node("Sign in", "r2", "button"),
        node("Sign in", "r9", "button"),  // same role and name: the earlier stays
        Json{{"label", "Email"}, {"value", "ann@example.com"}},  // texts only: no ref
        node("Password", "r3", "XCUIElementTypeSecureTextField", {{"value", "hunter2"}, {"editable", true}}),
        node("密码不能为空", "", "toast"),
        node("Saved", "", "toast"),
        node("Off", "r4", "switch", {{"enabled", false}}),
    })}};
    const auto o = observation_from_mobile_snapshot(snapshot, "   ");
    EXPECT_EQ(o.device_kind, "mobile");
    EXPECT_EQ(o.url, "app://mobile");
    EXPECT_EQ(o.title, "移动应用");
    EXPECT_EQ(o.form_state, "");
    EXPECT_EQ(o.visible_text, "Sign in | Email | ann@example.com | Password | 密码不能为空 | Saved | Off");
    EXPECT_EQ(o.visible_text.find("hunter2"), std::string::npos) << "a secure field's value never leaves the device";
    EXPECT_EQ(o.validation_errors, (std::vector<std::string>{"密码不能为空"}));
    EXPECT_EQ(o.messages, (std::vector<std::string>{"Saved"}));
    ASSERT_EQ(o.elements.size(), 3u);
    EXPECT_EQ(to_json_text(o.elements[0]),
              R"({"disabled":false,"name":"Password","ref":"r3","role":"XCUIElementTypeSecureTextField","selector":"r3"})");
    EXPECT_EQ(o.elements[1]["ref"], "r2");
    EXPECT_EQ(o.elements[2]["disabled"], true);
    EXPECT_EQ(o.total_elements, 3u);
}

TEST(MobileSnapshot, BoundsElementsAndMessages) {
    Json nodes = Json::array();
    for (int i = 0; i < 121; ++i) nodes.push_back(node("Item " + std::to_string(1000 + i), "r" + std::to_string(i), "cell"));
    for (int i = 0; i < 25; ++i) nodes.push_back(node("Note " + std::to_string(i), "", "alert"));
    const auto o = observation_from_mobile_snapshot({{"nodes", nodes}}, "https://app.test/start");
    EXPECT_EQ(o.url, "https://app.test/start");
    EXPECT_EQ(o.elements.size(), 120u);
    EXPECT_EQ(o.total_elements, 121u);
    EXPECT_TRUE(o.truncated);
    ASSERT_EQ(o.messages.size(), 20u);
    EXPECT_EQ(o.messages.front(), "Note 0");
    EXPECT_TRUE(observation_from_mobile_snapshot(Json{{"nodes", "none"}}, "").elements.empty());
}

TEST(Signature, IgnoresOrderAndTimeButNotContent) {
    auto a = observation_from_page_answer(Json::parse(R"({"url":"u","title":"t","visibleText":"hello",
        "elements":[{"role":"button","name":"A"},{"role":"link","name":"B","disabled":true}],"formState":"x=1|y=empty"})"));
    auto b = observation_from_page_answer(Json::parse(R"({"url":"u","title":"t","visibleText":"hello",
        "elements":[{"role":"link","name":"B","disabled":true},{"role":"button","name":"A"}],"formState":"y=empty||x=1"})"));
    b.captured_at = "2000-01-01T00:00:00.000Z";
    EXPECT_EQ(observation_signature(a), observation_signature(b));
    EXPECT_EQ(observation_signature(a).rfind("sha256:", 0), 0u);
    EXPECT_EQ(observation_signature(a).size(), 7u + 64u);
    b.visible_text = "hello!";
    EXPECT_NE(observation_signature(a), observation_signature(b));
    // The pieces are separated, so moving text from the url to the title shows.
    auto c = a;
    c.url = "ut";
    c.title = "";
    EXPECT_NE(observation_signature(a), observation_signature(c));
    EXPECT_EQ(observation_element_key(Json{{"role", "link"}, {"name", 3}}), "link||false");
}

TEST(DecisionSnapshot, BoundsElementsAndText) {
    Json elements = Json::array();
    for (int i = 0; i < 41; ++i) elements.push_back({{"role", "button"}, {"name", "B" + std::to_string(i)}});
    auto o = observation_from_page_answer(Json{{"url", "https://a.test/"}, {"title", "A"}, {"elements", elements}});
    const auto snapshot = build_decision_snapshot("obs-7-after", o, std::nullopt);
    EXPECT_EQ(snapshot.profile, "decide");
    EXPECT_EQ(snapshot.format, "bounded-json");
    EXPECT_EQ(snapshot.total_nodes, 41u);
    EXPECT_TRUE(snapshot.truncated);
    const Json body = Json::parse(snapshot.snapshot);
    EXPECT_EQ(body["elements"].size(), 40u);
    EXPECT_EQ(snapshot.snapshot.substr(0, 17), "{\n  \"elements\": [");

    o.elements.resize(2);
    o.total_elements = 2;
    o.visible_text = std::string(1200, 'x');
    EXPECT_FALSE(build_decision_snapshot("s", o, "reason").truncated);
    o.visible_text += "y";
    EXPECT_TRUE(build_decision_snapshot("s", o, std::nullopt).truncated);
    EXPECT_EQ(build_decision_snapshot("s", o, "reason").unavailable_reason, "reason");
}

TEST(Rules, UrlSchemeAndOutcomeLines) {
    const std::vector<std::pair<std::string, bool>> urls{
        {"  https://app.test/x  ", true}, {"ftp://files", true}, {"app://mobile", false}, {"/relative", false}};
    for (const auto& [text, expected] : urls) EXPECT_EQ(has_url_scheme(text), expected) << text;

    struct Case {
        const char* kind;
        const char* status;
        const char* word;
        const char* prefix;
    };
    for (const auto& c : std::vector<Case>{{"wait", "settled", "ok", "等待："},
                                           {"wait", "failed", "failed", "等待失败："},
                                           {"wait", "uncertain", "partial", "等待待确认："},
                                           {"assert", "settled", "partial", "验证待确认："},
                                           {"click", "no_effect", "partial", "操作待确认："},
                                           {"click", "failed", "failed", "操作失败："},
                                           {"fill", "applied", "ok", "操作："}}) {
        const auto [word, line] = describe_action_outcome(c.kind, "x", c.status);
        EXPECT_EQ(word, c.word) << c.kind << " " << c.status;
        EXPECT_EQ(line, std::string(c.prefix) + "x");
    }
}

}  // namespace
}  // namespace qorva::exploration
