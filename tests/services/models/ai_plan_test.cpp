// The classifier's answer read as a plan.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/models/ai_plan.hpp"

namespace qorva {
namespace {

// A code fence, blanks and capitals around the mode are tolerated: " DEEP " reads as "deep". Mocks
// count only as a JSON true, so the text "true" gives false. An unknown or non-text mode, an array
// or plain prose gives no plan at all.
TEST(AiPlanAnswer, ReadsModeAndMocks) {
    const std::string fence = "```";
    struct Case {
        std::string answer;
        std::optional<AiPlan> expected;
    };
    const std::vector<Case> cases = {
        {fence + "json\n{\"mode\": \" DEEP \", \"mocks\": true}\n" + fence, AiPlan{"deep", true}},
        {R"({"mode":"quick"})", AiPlan{"quick", false}},
        {R"({"mode":"deep","mocks":"true"})", AiPlan{"deep", false}},
        {R"({"mode":"medium"})", std::nullopt},
        {R"({"mode":1})", std::nullopt},
        {R"(["deep"])", std::nullopt},
        {"I think it is deep.", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_ai_plan_answer(c.answer), c.expected) << c.answer;
}

}  // namespace
}  // namespace qorva
