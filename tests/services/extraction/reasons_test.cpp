// The reasons a run keeps, read back into codes the interface words.
#include <gtest/gtest.h>

#include "services/extraction/reasons.hpp"
#include "services/extraction/result.hpp"
#include "services/llm/llm_client.hpp"
#include "support/test_support.hpp"

namespace qorva::extraction {
namespace {

// Holds just the code and parameters of a message, so tables can spell them out briefly; the
// fallback text is checked separately. Parameters sit in a map, so their order of insertion does
// not affect equality.
struct Part {
    std::string code;
    std::map<std::string, std::string> params;
};

// A reason that is not recognised gives an empty list, not an error.
std::vector<Part> parts_of(std::string_view reason) {
    std::vector<Part> out;
    for (const auto& message : extraction_reason_messages(reason)) out.push_back({message.code, message.params});
    return out;
}

bool operator==(const Part& a, const Part& b) { return a.code == b.code && a.params == b.params; }
// GoogleTest finds this operator through the type's namespace and uses it to print a mismatch as
// code and name=value pairs instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Part& part) {
    out << part.code;
    for (const auto& [name, value] : part.params) out << " " << name << "=" << value;
    return out;
}

TEST(ExtractionReasons, EveryReasonTheRunWritesReadsBackPartByPart) {
    // value() throws when there is no problem to report, so callers must pass at least one failure
    // or a truncated run.
    const auto summary = [](std::size_t failed, std::size_t omitted, bool truncated) {
        return extraction_problem_summary(failed, omitted, truncated).value();
    };
    // A stored reason may hold several parts in a row, and each becomes one message in the same
    // order. The rule fallback followed by summary(3, 0, false) gives ruleFallback and then
    // chunksFailed with count 3. Counts come back as strings, not numbers.
    const struct {
        std::string reason;
        std::vector<Part> parts;
    } cases[] = {
        {std::string(kNoModelKeyReason), {{"server.extraction.noModelKey", {}}}},
        {std::string(kRuleFallbackReason), {{"server.extraction.ruleFallback", {}}}},
        {std::string(kRuleFallbackReason) + std::string(kReasonSeparator) + summary(3, 0, false),
         {{"server.extraction.ruleFallback", {}}, {"server.extraction.chunksFailed", {{"count", "3"}}}}},
        {summary(2, 425, true),
         {{"server.extraction.chunksFailed", {{"count", "2"}}}, {"server.extraction.chunksOmitted", {{"count", "425"}}}}},
        {summary(0, 425, true), {{"server.extraction.chunksOmitted", {{"count", "425"}}}}},
        {std::string(kTaskFailedReason), {{"server.extraction.taskFailed", {}}}},
        {std::string(kCancelledReason), {{"server.extraction.cancelled", {}}}},
        {std::string(kNoContextReason), {{"server.extraction.noContext", {}}}},
        {std::string(kDiskFullReason), {{"server.extraction.diskFull", {}}}},
        {"service restarted", {{"server.extraction.serviceRestarted", {}}}},
    };
    const auto words = qorva::testing::web_message_keys();
    for (const auto& c : cases) {
        EXPECT_EQ(parts_of(c.reason), c.parts) << c.reason;
        // Each code needs both a fallback text and an entry among the web interface's keys, so a
        // new reason code has to be added there too.
        for (const auto& message : extraction_reason_messages(c.reason)) {
            EXPECT_TRUE(message.fallback.has_value()) << message.code;
            EXPECT_TRUE(words.contains(message.code)) << message.code << " has no words in the web interface";
        }
    }
}

TEST(ExtractionReasons, AReasonWithAPartTheRunDoesNotWriteStaysText) {
    // Reading is all or nothing: one unknown part such as "boom" discards the known part before it
    // as well. The count must be present and numeric, and an ASCII semicolon does not stand in for
    // the full-width separator.
    for (const std::string& reason : std::vector<std::string>{"", "boom", std::string(kRuleFallbackReason) + "；boom", "x 个分块萃取失败",
                                     " 个分块萃取失败", "模型萃取不可用，已使用规则模式;"}) {
        EXPECT_TRUE(extraction_reason_messages(reason).empty()) << reason;
    }
}

TEST(ExtractionReasons, AChunksFailureReadsBackWithTheOutsideTextAsItsDetail) {
    // The reasons are std::string, so each text is copied out before the temporary error that
    // supplied it is destroyed.
    const struct {
        std::string reason;
        std::string code;
        std::map<std::string, std::string> params;
    } cases[] = {
        {LlmError::not_configured().what(), "server.extraction.chunk.modelNotConfigured", {}},
        {LlmError::unauthorized().what(), "server.extraction.chunk.modelUnauthorized", {}},
        {LlmError::billing_required().what(), "server.extraction.chunk.modelBillingRequired", {}},
        {LlmError::api_key_required().what(), "server.extraction.chunk.modelApiKeyRequired", {}},
        {LlmError::request("connection refused").what(), "server.extraction.chunk.modelRequestFailed",
         {{"detail", "connection refused"}}},
        {LlmError::status(503, "busy: retry").what(), "server.extraction.chunk.modelStatus",
         {{"detail", "busy: retry"}, {"status", "503"}}},
        {LlmError::invalid_response("not JSON").what(), "server.extraction.chunk.modelResponseInvalid", {{"detail", "not JSON"}}},
        {std::get<std::string>(parse_extraction_result(R"({"modules":[]})")), "server.extraction.chunk.answerEmpty", {}},
        {std::get<std::string>(parse_extraction_result(R"({"result":1})")), "server.extraction.chunk.answerWithoutModules", {}},
    };
    const auto words = qorva::testing::web_message_keys();
    for (const auto& c : cases) {
        const auto message = chunk_failure_message(c.reason);
        ASSERT_TRUE(message) << c.reason;
        EXPECT_EQ(message->code, c.code) << c.reason;
        EXPECT_EQ(message->params, c.params) << c.reason;
        // The fallback is the complete original reason, so nothing is lost when a code has no
        // wording to show.
        EXPECT_EQ(message->fallback, c.reason);
        EXPECT_TRUE(words.contains(c.code)) << c.code << " has no words in the web interface";
    }
    // A known prefix is not enough: the detail must be there, the status must be a number, and the
    // colon must be followed by a space.
    for (const std::string other : {"", "boom", "model request failed", "model returned HTTP x: y", "model request failed:x"}) {
        EXPECT_FALSE(chunk_failure_message(other)) << other;
    }
}

}  // namespace
}  // namespace qorva::extraction
