/*
 * Runs render_prompt_template over a table of templates and compares each result with the exact
 * text expected. Together the cases fix the rule that only an exact {{name}} with a matching value
 * is replaced, and everything else, broken braces included, stays as written.
 */
#include "services/llm/prompt_template.hpp"

#include <gtest/gtest.h>

namespace qorva {
namespace {

// The values may hold one name twice; the earlier entry is taken, so their order matters.
struct RenderCase {
    std::string name;
    std::string template_text;
    TemplateValues values;
    std::string expected;
};

TEST(PromptTemplate, RendersPlaceholders) {
    const std::vector<RenderCase> cases = {
        {"every occurrence", "{{PROJECT_NAME}} and {{PROJECT_NAME}}", {{"PROJECT_NAME", "Qorva"}}, "Qorva and Qorva"},
        {"unknown kept", "{{INSTRUCTION}} {{OTHER}}", {{"INSTRUCTION", "go"}}, "go {{OTHER}}"},
        {"name taken literally", "{{ INSTRUCTION }} {{instruction}}", {{"INSTRUCTION", "x"}},
         "{{ INSTRUCTION }} {{instruction}}"},
        {"no closing", "a {{NAME and more", {{"NAME", "x"}}, "a {{NAME and more"},
        {"closing before opening", "}} {{", {{"", "x"}}, "}} {{"},
        {"triple braces", "{{{NAME}}}", {{"NAME", "x"}}, "{{{NAME}}}"},
        {"value not rescanned", "{{A}}", {{"A", "{{B}}"}, {"B", "b"}}, "{{B}}"},
        {"first pair wins", "{{A}}", {{"A", "1"}, {"A", "2"}}, "1"},
        {"empty name needs a pair", "x{{}}y", {}, "x{{}}y"},
        {"empty name with a pair", "x{{}}y", {{"", "-"}}, "x-y"},
        {"non-ASCII name", "{{名字}}!", {{"名字", "值"}}, "值!"},
        {"empty list", "{{A}}", {}, "{{A}}"},
    };
    // The case name is printed on a mismatch, since all cases share this one assertion.
    for (const auto& c : cases) {
        EXPECT_EQ(render_prompt_template(c.template_text, c.values), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace qorva
