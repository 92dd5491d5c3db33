// A provider's answer is outside input, read as strictly as any request
// body: text that is no JSON, or JSON no strict reader takes (a member
// named twice, a number past a double, nesting without end), is an invalid
// answer with its caller's failure code, never a crash nor one reading of
// it picked among several.
#include <gtest/gtest.h>

#include <string>

#include "core/error.hpp"
#include "fakes/fake_llm_provider_client.hpp"
#include "services/llm/llm_client.hpp"
#include "services/llm/outbound_http.hpp"

namespace qorva {
namespace {

using nlohmann::json;
using testing::FakeLlmProvider;
using testing::FakeStep;

TEST(ProviderAnswers, AnAnswerNoStrictReaderTakesIsAnInvalidAnswerWithTheCallersCode) {
    FakeLlmProvider provider;
    OutboundHttpClient client;
    ModelConfig model;
    model.provider = "fake";
    model.model = "m-1";
    model.base_url = provider.base_url("/v1");
    const struct {
        const char* name;
        std::string body;
    } cases[] = {
        {"cut off", R"({"choices":[{"message":{"content":"half)"},
        {"text after the answer", R"({"choices":[]} {"choices":[]})"},
        {"a member named twice", R"({"choices":[{"message":{"role":"assistant","content":"yes","content":"no"}}]})"},
        {"the whole answer named twice", R"({"choices":[],"choices":[{"message":{"content":"no"}}]})"},
        {"a number past a double", R"({"choices":[],"usage":{"total_tokens":1e400}})"},
        {"nested without end", std::string(200, '[') + std::string(200, ']')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        provider.script(FakeStep{200, c.body});
        try {
            const json answer = send_llm_request(client, model, "chat/completions", "chat", json::object());
            ADD_FAILURE() << "read as " << answer.dump();
        } catch (const LlmError& error) {
            EXPECT_EQ(error.kind(), LlmErrorKind::InvalidResponse) << error.what();
            const ApiError api = llm_error_to_api_error(error, "chapter.modelFailed", model);
            EXPECT_EQ(api.status(), 502);
            EXPECT_EQ(api.code(), "chapter.modelFailed");
        }
    }
    // A plain answer is read as it stands.
    provider.script(FakeStep{200, testing::chat_answer("fine")});
    EXPECT_EQ(send_llm_request(client, model, "chat/completions", "chat", json::object()),
              testing::chat_completion("fine"));
}

}  // namespace
}  // namespace qorva
