/*
 * Covers the chat completion path in both directions: building the request body from messages and
 * options, and reading content and tool calls out of the answer. The first tests call the body
 * builder and the readers directly, with no server. The fixture tests then send real calls to a
 * scripted fake provider, where each scripted step answers one request, and compare either the
 * completion or the error text. The last one feeds tool calls read from one answer into the next
 * request.
 */
#include "services/llm/chat.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_llm_provider_client.hpp"
#include "services/llm/llm_client.hpp"
#include "services/llm/outbound_http.hpp"
#include "support/fault_text.hpp"

namespace qorva {
namespace {

using nlohmann::json;

ModelConfig plain_model() {
    ModelConfig config;
    config.model = "m";
    return config;
}

LlmMessage text_and_image_message() {
    return llm_user_message({LlmTextPart{"look"}, LlmImageUrlPart{"data:image/png;base64,AA"}});
}

TEST(ChatRequestBody, WritesMessagesByRoleAndModelKind) {
    LlmChatRequest request;
    request.messages.push_back(llm_system_message("sys"));
    request.messages.push_back(text_and_image_message());
    // The image between the two texts is dropped and the texts are joined with a newline, giving
    // "x\ny". A tool message also leaves out its tool_calls, and writes tool_call_id as null when
    // there is none.
    request.messages.push_back(LlmMessage{"tool", {LlmTextPart{"x"}, LlmImageUrlPart{"u"}, LlmTextPart{"y"}},
                                          {ToolCall{"c1", "function", {"f", "{}"}}}, std::nullopt});
    // With tool calls and no parts the content is written as null, and a type other than
    // "function" goes out unchanged.
    request.messages.push_back(LlmMessage{"assistant", {}, {ToolCall{"c1", "custom", {"f", ""}}}, std::nullopt});
    request.messages.push_back(LlmMessage{"assistant", {LlmTextPart{"a"}}, {}, std::nullopt});
    // An image is all this message holds, so for a plain model its content becomes an empty
    // string, not null, and the message keeps its place in the list.
    request.messages.push_back(llm_user_message({LlmImageUrlPart{"u"}}));

    const json plain = build_llm_request_body(plain_model(), request);
    // nlohmann::json keeps object keys sorted, so the dumped text is stable and shows key presence
    // and null values exactly.
    EXPECT_EQ(plain["messages"].dump(),
              R"([{"content":"sys","role":"system"},)"
              R"({"content":"look","role":"user"},)"
              R"({"content":"x\ny","role":"tool","tool_call_id":null},)"
              R"({"content":null,"role":"assistant","tool_calls":[{"function":{"arguments":"","name":"f"},"id":"c1","type":"custom"}]},)"
              R"({"content":"a","role":"assistant"},)"
              R"({"content":"","role":"user"}])");

    ModelConfig multimodal = plain_model();
    multimodal.use_multimodal = true;
    // The same request now yields typed parts for the user message, so the model's setting decides
    // the form and not the message.
    const json typed = build_llm_request_body(multimodal, request);
    EXPECT_EQ(typed["messages"][1]["content"].dump(),
              R"([{"text":"look","type":"text"},{"image_url":{"url":"data:image/png;base64,AA"},"type":"image_url"}])");
    // tool messages stay text even for a multimodal model
    EXPECT_EQ(typed["messages"][2]["content"], "x\ny");
}

TEST(ChatRequestBody, OptionalMembersAndOptions) {
    LlmChatRequest request;
    // Unset optional members are left out entirely instead of being written as null, while
    // messages stays even when empty.
    const json bare = build_llm_request_body(plain_model(), request);
    EXPECT_EQ(bare.dump(), R"({"messages":[],"model":"m"})");

    request.temperature = 0.7;
    request.max_tokens = 100;
    request.tool_choice = "auto";
    ModelConfig config = plain_model();
    // Options from the config win over the request, so temperature 0 replaces 0.7, and unknown
    // names such as stream are added. The names messages and model are protected, so those two
    // entries have no effect.
    config.request_options = {{"temperature", 0}, {"messages", "ignored"}, {"model", "x"}, {"stream", true}};
    const json body = build_llm_request_body(config, request);
    EXPECT_EQ(body.dump(),
              R"({"max_tokens":100,"messages":[],"model":"m","stream":true,"temperature":0,"tool_choice":"auto"})");
}

TEST(ChatToolCalls, ReadsObjectsArraysAndArgumentForms) {
    // Arguments always end up as text: an object is dumped compactly with sorted keys, 3 becomes
    // "3", a string is taken as it is, and null or a missing member becomes "". A missing or null
    // type becomes "function". The array form is read by position as id, type, function, and its
    // inner array may stop after the name.
    const json value = json::parse(R"([
        {"id":"a","function":{"name":"f","arguments":{"b":1,"a":2}},"index":0},
        {"id":"b","type":"t","function":{"name":"g","arguments":3}},
        {"id":"c","function":{"name":"h","arguments":null}},
        {"id":"d","function":{"name":"i"}},
        ["e", "function", ["j", "{\"x\":1}"]],
        ["f", null, ["k"]]
    ])");
    const std::vector<ToolCall> expected = {
        {"a", "function", {"f", R"({"a":2,"b":1})"}}, {"b", "t", {"g", "3"}},   {"c", "function", {"h", ""}},
        {"d", "function", {"i", ""}},                 {"e", "function", {"j", R"({"x":1})"}}, {"f", "function", {"k", ""}},
    };
    EXPECT_EQ(read_tool_calls(value), expected);
    // Arguments are a string holding JSON, so their quotes are escaped once more when the call is
    // serialized.
    EXPECT_EQ(serialize_tool_call(expected[0]).dump(),
              R"({"function":{"arguments":"{\"a\":2,\"b\":1}","name":"f"},"id":"a","type":"function"})");
}

TEST(ChatToolCalls, RefusesMalformedListsWithTheReadersText) {
    // The text starts with the path to the value at fault. A wrong type is reported at the member
    // itself, as in "[0].id", but a missing field at the object that lacks it, as in "[0]". Array
    // forms use the position instead of a name, so the function is "[0].2".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({})", "invalid type: map, expected a sequence"},
        {R"("x")", R"(invalid type: string "x", expected a sequence)"},
        {R"([{"function":{"name":"f"}}])", "[0]: missing field `id`"},
        {R"([{"id":"a"}])", "[0]: missing field `function`"},
        {R"([{"id":1,"function":{"name":"f"}}])", "[0].id: invalid type: integer `1`, expected a string"},
        {R"([{"id":"a","function":{"arguments":"{}"}}])", "[0].function: missing field `name`"},
        {R"([{"id":"a","type":5,"function":{"name":"f"}}])", "[0].type: invalid type: integer `5`, expected a string"},
        {R"([{"id":"a","function":"f"}])",
         R"([0].function: invalid type: string "f", expected struct ToolCallFunction)"},
        {R"([["a","function"]])", "[0]: invalid length 2, expected struct ToolCall with 3 elements"},
        {R"([["a","function",["f","x","extra"]]])",
         "[0].2: invalid length 3, expected struct ToolCallFunction with 2 elements"},
        {R"([["a","function",[]]])", "[0].2: invalid length 0, expected struct ToolCallFunction with 2 elements"},
        {R"([3])", "[0]: invalid type: integer `3`, expected struct ToolCall"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(testing::fault_text<ToolCallReadError>([&] { read_tool_calls(json::parse(text)); }), expected) << text;
    }
}

TEST(ChatContentText, ReadsTextsAndPartArrays) {
    // An empty string is still text; nullopt is kept for content that holds no text at all.
    EXPECT_EQ(message_content_text(""), std::optional<std::string>(""));
    // Text parts and bare strings are joined without a separator, giving "ab"; the image part and
    // the number are skipped without an error.
    EXPECT_EQ(message_content_text(json::parse(R"([{"type":"text","text":"a"},"b",{"type":"image_url"},5])")),
              std::optional<std::string>("ab"));
    EXPECT_EQ(message_content_text(json::parse(R"([{"type":"image_url","image_url":{}}])")), std::nullopt);
    EXPECT_EQ(message_content_text(nullptr), std::nullopt);
    EXPECT_EQ(message_content_text(json::object()), std::nullopt);
}

// GoogleTest builds a new fixture for each test, so scripted steps and recorded requests never
// carry over from one test to the next. The client is declared after the provider and is therefore
// destroyed first.
class ChatCompletionTest : public ::testing::Test {
protected:
    ModelConfig config() const {
        ModelConfig c = plain_model();
        // The trailing slash is deliberate input: the target checked below must still have a
        // single slash before "chat/completions".
        c.base_url = provider.base_url("/v1/");
        return c;
    }
    LlmChatRequest request() const {
        LlmChatRequest r;
        r.messages.push_back(llm_system_message("s"));
        return r;
    }
    testing::FakeLlmProvider provider;
    OutboundHttpClient client;
};

TEST_F(ChatCompletionTest, ReturnsContentToolCallsUsageAndAnswer) {
    provider.script_json(200, json::parse(R"({"choices":[{"message":{"content":"  ","tool_calls":[
        {"id":"c","function":{"name":"f","arguments":"{}"}}]}}],"usage":{"total_tokens":7}})"));
    const auto completion = request_chat_completion(client, config(), request());
    // Blank content is accepted here because a tool call came with it, and it is returned
    // untrimmed. Without tool calls the same content is refused.
    EXPECT_EQ(completion.content, "  ");
    ASSERT_EQ(completion.tool_calls.size(), 1u);
    EXPECT_EQ(completion.tool_calls[0].type, "function");
    EXPECT_EQ(completion.usage, json({{"total_tokens", 7}}));
    EXPECT_TRUE(completion.answer.contains("choices"));
    EXPECT_EQ(provider.requests()[0]["target"], "/v1/chat/completions");
}

TEST_F(ChatCompletionTest, ReadsMessageAnswersOrRefusesThem) {
    struct Case {
        std::string answer;
        std::string expected;  // content, or "!" and the display text
    };
    // A null or empty tool_calls counts as none, so the content alone must then be usable.
    // Malformed tool_calls refuse the whole answer even when the content is fine, and an error
    // object sent with status 200 is reported as a missing message.
    const std::vector<Case> cases = {
        {R"({"choices":[{"message":{"content":"hello"}}]})", "hello"},
        {R"({"choices":[{"message":{"content":[{"text":"a"},{"text":"b"}]}}]})", "ab"},
        {R"({"choices":[{"message":{"content":"ok","tool_calls":null}}]})", "ok"},
        {R"({"choices":[{"message":{"content":"ok","tool_calls":[]}}]})", "ok"},
        {R"({"choices":[{"message":{"content":"  "}}]})",
         "!model response is invalid: missing choices[0].message.content and tool_calls"},
        {R"({"choices":[{"message":{"content":[{"type":"image_url"}]}}]})",
         "!model response is invalid: missing choices[0].message.content and tool_calls"},
        {R"({"choices":[]})", "!model response is invalid: missing choices[0].message"},
        {R"({"error":{"message":"boom"}})", "!model response is invalid: missing choices[0].message"},
        {R"({"choices":[{"message":{"content":"x","tool_calls":{}}}]})",
         "!model response is invalid: invalid tool_calls: invalid type: map, expected a sequence"},
        {R"({"choices":[{"message":{"content":"x","tool_calls":[{"function":{"name":"f"}}]}}]})",
         "!model response is invalid: invalid tool_calls: [0]: missing field `id`"},
    };
    for (const auto& c : cases) {
        provider.script(testing::FakeStep{200, c.answer});
        try {
            const auto completion = request_chat_completion(client, config(), request());
            EXPECT_EQ(completion.content, c.expected) << c.answer;
        } catch (const LlmError& error) {
            // The "!" keeps the two outcomes apart: a refusal cannot equal a row that expects
            // content, and returned content cannot equal a row that expects a refusal.
            EXPECT_EQ("!" + std::string(error.what()), c.expected) << c.answer;
        }
    }
}

TEST_F(ChatCompletionTest, ToolCallsSurviveARoundTrip) {
    provider.script_json(200, json::parse(R"({"choices":[{"message":{"content":null,"tool_calls":[
        {"id":"c","function":{"name":"f","arguments":{"b":1,"a":2}}}]}}]})"));
    const auto first = request_chat_completion(client, config(), request());
    provider.script_chat_message({{"content", "done"}});
    LlmChatRequest next = request();
    // The calls go back exactly as they were read, so arguments that arrived as an object are sent
    // as a string.
    next.messages.push_back(LlmMessage{"assistant", {}, first.tool_calls, std::nullopt});
    next.messages.push_back(LlmMessage{"tool", {LlmTextPart{"42"}}, {}, std::string("c")});
    request_chat_completion(client, config(), next);
    const json sent = provider.last_request_body()["messages"];
    // Index 0 is the system message from request(), so the assistant message is at 1 and the tool
    // result at 2.
    EXPECT_EQ(sent[1]["tool_calls"].dump(),
              R"([{"function":{"arguments":"{\"a\":2,\"b\":1}","name":"f"},"id":"c","type":"function"}])");
    EXPECT_EQ(sent[2]["tool_call_id"], "c");
}

}  // namespace
}  // namespace qorva
