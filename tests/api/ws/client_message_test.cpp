/*
 * Feeds raw text to parse_client_message and checks the optional variant it returns: empty for a
 * message that is refused, otherwise the struct that belongs to its type. A message may be an
 * object with a "type" member or an array with the type first and the members after it in fixed
 * order. Two tables check only whether a text is accepted, and the later tests look into the
 * parsed fields. The cases share no state, so they can be extended or reordered freely.
 */
#include <gtest/gtest.h>

#include "api/ws/client_message.hpp"

namespace qorva {
namespace {

// nested(2) gives "[[]]". The object around it adds one level, so 126 makes a message 127 deep,
// which is accepted, and 127 makes one 128 deep, which is refused.
std::string nested(int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "[";
    for (int i = 0; i < levels; ++i) text += "]";
    return text;
}

TEST(ClientMessage, RefusesEveryMalformedMessage) {
    // The numbers must be written as integers: 7.0, 1e1 and -0 fail, and 9223372036854775808 is
    // one above the largest signed 64-bit value. Repeating a known member is an error, and so is
    // null for members such as scanPolicy or excludedNodeIds. Arrays must have the exact length.
    // The last two strings pass their length explicitly because the constructor would otherwise
    // stop at the zero byte: the JSON has 15 characters, so 16 includes the zero and 17 the x
    // after it.
    const std::string refused[] = {
        "{",
        "",
        "null",
        "\"ping\"",
        "7",
        "[]",
        "[1]",
        R"({"type":"pong"})",
        R"({"type":"Ping"})",
        R"({"type":"direct_write.cancel","requestId":"r","taskId":"t"})",
        R"({"type":7})",
        R"({"requestId":"r"})",
        R"({"type":"ping","type":"ping"})",
        R"({"type":"ping"} x)",
        R"({"type":"ping"}{"type":"ping"})",
        R"(["ping",1])",
        R"({"type":"chapter.batch.cancel","requestId":"r1"})",
        R"({"type":"chapter.batch.cancel","requestId":"r1","batchId":null})",
        R"({"type":"outline.generate","requestId":"r","productId":1,"notes":"a","notes":"b"})",
        R"({"type":"outline.generate","requestId":"r","productId":"7"})",
        R"({"type":"outline.generate","requestId":"r","productId":7.0})",
        R"({"type":"outline.generate","requestId":"r","productId":1e1})",
        R"({"type":"outline.generate","requestId":"r","productId":-0})",
        R"({"type":"outline.generate","requestId":"r","productId":9223372036854775808})",
        R"({"type":"outline.generate","requestId":"r","productId":true})",
        R"({"type":"outline.generate","requestId":"r","productId":1,"scanPolicy":"SupplementCode"})",
        R"({"type":"outline.generate","requestId":"r","productId":1,"scanPolicy":null})",
        R"({"type":"outline.generate","requestId":"r","productId":1,"scanPolicy":{"supplementCode":1}})",
        R"({"type":"outline.generate","requestId":"r","productId":1,"scanPolicy":{"default":null,"supplementCode":null}})",
        R"({"type":"chapter.batch.start","requestId":"r","productId":1,"documentId":2,"rootNodeId":3,"includeDescendants":null})",
        R"({"type":"direct-write.start","requestId":"r","productId":1,"documentId":2,"includeDescendants":null})",
        R"({"type":"direct-write.start","requestId":"r","productId":1,"documentId":2,"includedNodeIds":[1,"2"]})",
        R"({"type":"direct-write.start","requestId":"r","productId":1,"documentId":2,"includedNodeIds":5})",
        R"({"type":"exploration.batch.start","requestId":"r","productId":1,"documentId":2,"excludedNodeIds":null})",
        R"({"type":"exploration.batch.start","requestId":"r","productId":1,"documentId":2,"mobile":{"platform":"ios","deviceId":"d"}})",
        R"({"type":"exploration.batch.start","requestId":"r","productId":1,"documentId":2,"mobile":{"platform":"a","platform":"b","deviceId":"d","appId":"x"}})",
        R"({"type":"exploration.batch.start","requestId":"r","productId":1,"documentId":2,"mobile":["ios","d","app",null,null,"extra"]})",
        R"({"type":"exploration.batch.start","requestId":"r","productId":1,"documentId":2,"mobile":"ios"})",
        R"(["direct-write.cancel","r"])",
        R"(["direct-write.cancel","r","t","extra"])",
        R"({"type":"ping","deep":)" + nested(127) + "}",
        "\xEF\xBB\xBF{\"type\":\"ping\"}",
        std::string("{\"type\":\"ping\"}\0x", 17),
        std::string("{\"type\":\"ping\"}\0", 16),
    };
    for (const auto& text : refused) EXPECT_FALSE(parse_client_message(text).has_value()) << text;
}

TEST(ClientMessage, ReadsBothFormsAndIgnoresUnknownMembers) {
    // Repeated names are tolerated inside members the parser does not know, the type may come
    // last, and an empty requestId is accepted. The long negative number is the smallest signed
    // 64-bit value.
    const std::string accepted[] = {
        R"({"type":"ping"})",
        R"({"type":"ping","extra":[1,{"a":null}]})",
        R"(["ping"])",
        "{\"type\":\"ping\"} \n\t\r",
        R"({"type":"ping","x":1,"x":{"y":1,"y":2}})",
        R"({"type":"ping","deep":)" + nested(126) + "}",
        R"({"requestId":"r1","batchId":"b7","type":"chapter.batch.cancel"})",
        R"(["chapter.batch.cancel","r1","b7"])",
        R"({"type":"outline.generate","requestId":"","productId":-9223372036854775808})",
    };
    for (const auto& text : accepted) EXPECT_TRUE(parse_client_message(text).has_value()) << text;

    // The -0 is harmless here because "n" is unknown; as a productId it would be refused.
    auto cancel = parse_client_message(R"({"requestId":"r1","batchId":"b7","type":"chapter.batch.cancel","n":-0})");
    ASSERT_TRUE(cancel && std::holds_alternative<ChapterBatchCancel>(*cancel));
    EXPECT_EQ(std::get<ChapterBatchCancel>(*cancel).batch_id, "b7");
}

TEST(ClientMessage, AbsentMembersTakeTheirDefaults) {
    auto write = parse_client_message(R"({"type":"direct-write.start","requestId":"r","productId":1,"documentId":2})");
    ASSERT_TRUE(write && std::holds_alternative<DirectWriteStart>(*write));
    const auto& w = std::get<DirectWriteStart>(*write);
    EXPECT_TRUE(w.included_node_ids.empty());
    EXPECT_TRUE(w.included_scenario_ids.empty());
    // The default depends on the message: descendants are included for a direct write, but not for
    // a chapter batch, as checked below.
    EXPECT_TRUE(w.include_descendants);
    EXPECT_FALSE(w.overwrite_existing);
    EXPECT_FALSE(w.notes);

    auto batch = parse_client_message(
        R"({"type":"chapter.batch.start","requestId":"r","productId":1,"documentId":2,"rootNodeId":3})");
    ASSERT_TRUE(batch && std::holds_alternative<ChapterBatchStart>(*batch));
    EXPECT_FALSE(std::get<ChapterBatchStart>(*batch).include_descendants);
    EXPECT_FALSE(std::get<ChapterBatchStart>(*batch).replace_existing);
    EXPECT_FALSE(std::get<ChapterBatchStart>(*batch).instruction);

    auto outline = parse_client_message(
        R"({"type":"outline.generate","requestId":"r","productId":-5,"scopeNodeId":null,"notes":"n\u00e9"})");
    ASSERT_TRUE(outline && std::holds_alternative<OutlineGenerate>(*outline));
    const auto& o = std::get<OutlineGenerate>(*outline);
    EXPECT_EQ(o.product_id, -5);
    EXPECT_EQ(o.scan_policy, OutlineScanPolicy::default_policy);
    EXPECT_FALSE(o.scope_node_id);
    EXPECT_EQ(o.notes, "n\xc3\xa9");
}

TEST(ClientMessage, ScanPolicyAndMobileForms) {
    // The policy can be a plain string or an object with that single key, whose value may be null
    // or empty.
    for (const char* policy : {R"("supplementCode")", R"({"supplementCode":null})", R"({"supplementCode":{}})"}) {
        auto m = parse_client_message(std::string(R"({"type":"outline.generate","requestId":"r","productId":1,"scanPolicy":)") +
                                      policy + "}");
        ASSERT_TRUE(m) << policy;
        EXPECT_EQ(std::get<OutlineGenerate>(*m).scan_policy, OutlineScanPolicy::supplement_code);
    }

    // The fourth field stays empty in both forms: "model" is not a member the object form knows,
    // so its "X" is dropped, and the array has null in that place.
    const exploration::MobileDeviceInput expected{"ios", "d1", "app", std::nullopt, "x://open"};
    for (const char* mobile : {R"({"platform":"ios","deviceId":"d1","appId":"app","model":"X","openUrl":"x://open"})",
                               R"(["ios","d1","app",null,"x://open"])"}) {
        auto m = parse_client_message(
            std::string(R"({"type":"exploration.batch.start","requestId":"r","productId":1,"documentId":2,"includedNodeIds":null,"mobile":)") +
            mobile + "}");
        ASSERT_TRUE(m) << mobile;
        const auto& start = std::get<ExplorationBatchStart>(*m);
        EXPECT_EQ(start.mobile, expected);
        // Null gives an empty optional for the included ids, which stays distinct from an empty
        // list. The excluded ids are a plain list, empty when absent.
        EXPECT_FALSE(start.included_node_ids);
        EXPECT_TRUE(start.excluded_node_ids.empty());
    }
}

}  // namespace
}  // namespace qorva
