// Reading model answers into modules, folding duplicates within an answer
// and across chunks, the stored JSON forms and the run's problem note.
#include <gtest/gtest.h>

#include "core/text.hpp"
#include "services/extraction/result.hpp"
#include "support/test_support.hpp"

namespace qorva::extraction {
namespace {

using qorva::testing::repeat;

// Returns the error text, or "ok" when the answer parsed, so accepted and refused answers fit in
// one table.
std::string error_of(std::string_view answer) {
    auto parsed = parse_extraction_result(answer);
    if (auto* error = std::get_if<std::string>(&parsed)) return *error;
    return "ok";
}

// For answers that must parse. On an error the failure is recorded with its text first, because
// the std::get that follows then throws and ends the test.
ExtractionResult parsed(std::string_view answer) {
    auto outcome = parse_extraction_result(answer);
    if (auto* error = std::get_if<std::string>(&outcome)) ADD_FAILURE() << *error << " for " << answer;
    return std::get<ExtractionResult>(outcome);
}

// The three builders leave the document kind empty and the existing node unset; tests that need a
// node id set it afterwards.
ExtractedScenario scenario(std::string name, std::vector<std::int64_t> ids, std::string summary = "") {
    ExtractedScenario out;
    out.name = std::move(name);
    out.summary = std::move(summary);
    out.source_item_ids = std::move(ids);
    return out;
}

ExtractedFeature feature(std::string name, std::vector<ExtractedScenario> scenarios, std::string summary = "") {
    ExtractedFeature out;
    out.name = std::move(name);
    out.summary = std::move(summary);
    out.scenarios = std::move(scenarios);
    return out;
}

ExtractedModule module(std::string name, std::vector<ExtractedFeature> features, std::string summary = "") {
    ExtractedModule out;
    out.name = std::move(name);
    out.summary = std::move(summary);
    out.features = std::move(features);
    return out;
}

TEST(ExtractionAnswer, TakesTheModuleListFromEachShape) {
    const std::string one = R"([{"name":"Orders","features":[{"name":"Pay","scenarios":[{"name":"Card","sourceItemIds":[2]}]}]}])";
    struct Case {
        std::string name;
        std::string answer;
        std::string outcome;  // "ok" or the error text
    };
    // The list may be the whole answer, sit under modules, or sit under result.modules. A missing
    // member and an unusable one are told apart: no modules anywhere gives "missing modules
    // array", while null, a string or an empty list gives "model returned no modules". Inside a
    // module, null is refused for features, although leaving features out is allowed.
    const std::vector<Case> cases{
        {"bare array", one, "ok"},
        {"object", R"({"modules":)" + one + R"(,"note":"x"})", "ok"},
        {"nested under result", R"({"result":{"modules":)" + one + "}}", "ok"},
        {"fenced with prose", "Here:\n```json\n{\"modules\":" + one + "}\n```", "ok"},
        {"result not an object", R"({"result":"done"})", "missing modules array"},
        {"result without modules", R"({"result":{"items":[]}})", "missing modules array"},
        {"no modules at all", R"({"answer":1})", "missing modules array"},
        {"modules null", R"({"modules":null})", "model returned no modules"},
        {"modules a string", R"({"modules":"Orders"})", "model returned no modules"},
        {"empty list", R"({"modules":[]})", "model returned no modules"},
        {"a string", R"("modules")", "model result is not an object"},
        {"a number", "42", "model result is not an object"},
        {"no JSON", "I could not find anything.", "response does not contain a JSON object"},
        {"a member twice", R"({"modules":[],"modules":[]})", "invalid JSON: "},
        {"module without name", R"({"modules":[{"summary":"x"}]})", "invalid extraction result: "},
        {"name null", R"({"modules":[{"name":null}]})", "invalid extraction result: "},
        {"features null", R"({"modules":[{"name":"A","features":null}]})", "invalid extraction result: "},
        {"fractional id", R"({"modules":[{"name":"A","features":[{"name":"F","scenarios":[{"name":"S","sourceItemIds":[1.5]}]}]}]})",
         "invalid extraction result: "},
    };
    for (const auto& c : cases) {
        const auto outcome = error_of(c.answer);
        // Outcomes ending in ": " are compared as prefixes, since the rest is the detail of the
        // underlying error. substr accepts a length beyond the end, so a shorter outcome simply
        // fails to match.
        if (c.outcome == "ok" || c.outcome.ends_with(": ")) {
            EXPECT_EQ(outcome.substr(0, c.outcome.size()), c.outcome) << c.name << ": " << outcome;
        } else {
            EXPECT_EQ(outcome, c.outcome) << c.name;
        }
    }
    EXPECT_NE(error_of(R"({"modules":[{"summary":"x"}]})").find("name"), std::string::npos)
        << "the reader's message names the member";
    EXPECT_EQ(parsed(one), parsed("{\"modules\":" + one + "}"));
}

TEST(ExtractionAnswer, NormalisesNamesSummariesKindsAndIds) {
    // After trimming, this is 9 + 1600 = 1609 characters, so the cut at 1500 keeps the first line,
    // its line break and 1491 letters.
    const std::string long_summary = "line one\n" + repeat("s", 1600);
    // In nlohmann initialiser lists, a list whose elements are all pairs starting with a string
    // becomes an object, and other lists become arrays. The depth of the braces therefore decides
    // the shape: one pair too few turns a list of modules into a single object.
    const auto result = parsed(nlohmann::json{
        {"modules",
         {{{"name", "  Order\tdesk \n"}, {"summary", "  " + long_summary + "  "}, {"documentKind", "Ops "},
           {"features",
            {{{"name", repeat("名", 250)}, {"documentKind", "Secondary-Development"},
              {"scenarios", {{{"name", "   "}, {"documentKind", "用户"}, {"sourceItemIds", {5, 0, 3, 5, -2}}}}}},
             {{"name", ""}, {"documentKind", " USER"}}}}},
          {{"name", " \n"}}}}}
                                  .dump());
    ASSERT_EQ(result.modules.size(), 2u);
    const auto& orders = result.modules[0];
    // Names, unlike summaries, have each inner run of whitespace turned into one space, so the tab
    // becomes a space and the outer blanks vanish.
    EXPECT_EQ(orders.name, "Order desk");
    EXPECT_EQ(orders.summary, std::string(text::scalar_prefix(long_summary, 1500))) << "inner line breaks stay";
    EXPECT_EQ(orders.document_kind, "operations");
    ASSERT_EQ(orders.features.size(), 2u) << "features of one module are not folded together";
    // The limit of 200 counts characters; these 200 take 600 bytes in UTF-8.
    EXPECT_EQ(orders.features[0].name, repeat("名", 200));
    EXPECT_EQ(orders.features[0].document_kind, "developer");
    // A blank name does not reject the node. Scenario, feature and module each have their own
    // placeholder name.
    EXPECT_EQ(orders.features[0].scenarios[0].name, "未命名场景");
    EXPECT_EQ(orders.features[0].scenarios[0].document_kind, "");
    // Of 5, 0, 3, 5, -2, zero and the negative id are dropped, the repeated 5 is kept once, and
    // the rest are sorted.
    EXPECT_EQ(orders.features[0].scenarios[0].source_item_ids, (std::vector<std::int64_t>{3, 5}));
    EXPECT_EQ(orders.features[1].name, "未命名功能");
    EXPECT_EQ(orders.features[1].document_kind, "user");
    EXPECT_EQ(result.modules[1].name, "未命名模块");
    // Trimming comes before the cut: 199 letters, a space and "b" make 201 characters, and cutting
    // to 200 removes only the "b".
    EXPECT_EQ(normalize_extracted_name(repeat("a", 199) + " b", "x"), repeat("a", 199) + " ") << "a cut may end at a space";
}

TEST(ExtractionAnswer, DocumentKinds) {
    // Matching ignores case and outer spaces but accepts only listed spellings, so the form with a
    // hyphen is known and the one with an inner space is not. An unknown kind becomes empty
    // instead of failing the answer.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"user", "user"}, {" User ", "user"}, {"developer", "developer"}, {"Development", "developer"},
        {"secondarydevelopment", "developer"}, {"SECONDARY-DEVELOPMENT", "developer"}, {"operations", "operations"},
        {"operation", "operations"}, {"ops", "operations"}, {"", ""}, {"admin", ""}, {"用户", ""},
        {"secondary development", ""}};
    for (const auto& [input, kind] : cases) EXPECT_EQ(normalize_document_kind(input), kind) << input;
}

TEST(ExtractionAnswer, FoldsDuplicateModulesOfOneAnswer) {
    // The second name differs only by outer spaces, so both modules share one key after
    // normalising. The first occurrence is the one kept, and later ones only add to it.
    const auto result = parsed(R"({"modules":[
        {"name":"订单管理","summary":"","existingNodeId":4,"features":[{"name":"支付","scenarios":[{"name":"刷卡","sourceItemIds":[3,5]}]}]},
        {"name":" 订单管理 ","summary":"第二个摘要","documentKind":"user","existingNodeId":9,"features":[
            {"name":"支付","summary":"付","scenarios":[{"name":"刷卡","summary":"s","sourceItemIds":[1,5]},{"name":"扫码","existingNodeId":12}]},
            {"name":"退款","existingNodeId":8}]}]})");
    ASSERT_EQ(result.modules.size(), 1u);
    const auto& kept = result.modules[0];
    EXPECT_EQ(kept.summary, "第二个摘要") << "an empty summary is filled";
    EXPECT_EQ(kept.document_kind, "") << "the later duplicate's kind is dropped";
    // The kept module holds on to its own node 4, and the duplicate's 9 is ignored.
    EXPECT_EQ(kept.existing_node_id, 4);
    ASSERT_EQ(kept.features.size(), 2u);
    EXPECT_EQ(kept.features[0].summary, "付");
    ASSERT_EQ(kept.features[0].scenarios.size(), 2u);
    // Each scenario's ids are sorted when read, then the fold appends those not yet present: 3, 5
    // followed by 1, 5 gives 3, 5, 1.
    EXPECT_EQ(kept.features[0].scenarios[0].source_item_ids, (std::vector<std::int64_t>{3, 5, 1})) << "not sorted again";
    EXPECT_EQ(kept.features[0].scenarios[0].summary, "s");
    EXPECT_EQ(kept.features[0].scenarios[1].existing_node_id, 12) << "an appended scenario stays whole";
    EXPECT_EQ(kept.features[1].existing_node_id, std::nullopt) << "a feature added by the fold has no node";
}

TEST(ExtractionMerge, ChunksFoldByCaseInsensitiveKeyInFirstOccurrenceOrder) {
    // These results are built directly instead of parsed, so " orders " reaches the merge with its
    // spaces. The merge has to trim and ignore case itself when it compares names.
    ExtractionResult first{{module("Orders", {feature("Pay", {scenario("Card", {3, 5})})}),
                            module("Users", {feature("Invite", {})}, "people")}};
    first.modules[0].existing_node_id = 1;
    first.modules[0].features[0].existing_node_id = 2;
    first.modules[0].features[0].scenarios[0].existing_node_id = 3;
    ExtractionResult second{{module(" orders ", {feature("PAY", {scenario("card", {1, 5}, "by card")}, "paying"),
                                                 feature("Refund", {})},
                                    "all orders"),
                             module("users", {}, "other people"), module("Reports", {})}};
    const auto merged = merge_extraction_results({first, second});
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[0].name, "Orders");
    EXPECT_EQ(merged[0].summary, "all orders") << "the first non-empty summary";
    // Merging chunks clears the node ids of modules and features, even those of the first
    // occurrence. This differs from folding within one answer, where the kept module retains its
    // id.
    EXPECT_EQ(merged[0].existing_node_id, std::nullopt);
    ASSERT_EQ(merged[0].features.size(), 2u);
    // The spelling of the first occurrence wins, so "PAY" and "card" only contribute their
    // summaries and ids.
    EXPECT_EQ(merged[0].features[0].name, "Pay");
    EXPECT_EQ(merged[0].features[0].summary, "paying");
    EXPECT_EQ(merged[0].features[0].existing_node_id, std::nullopt);
    ASSERT_EQ(merged[0].features[0].scenarios.size(), 1u);
    EXPECT_EQ(merged[0].features[0].scenarios[0].name, "Card");
    EXPECT_EQ(merged[0].features[0].scenarios[0].summary, "by card");
    EXPECT_EQ(merged[0].features[0].scenarios[0].source_item_ids, (std::vector<std::int64_t>{3, 5, 1}));
    EXPECT_EQ(merged[0].features[0].scenarios[0].existing_node_id, 3) << "scenarios keep theirs";
    EXPECT_EQ(merged[1].summary, "people") << "a non-empty summary is never replaced";
    EXPECT_EQ(merged[2].name, "Reports");
    // No results at all give an empty list, not an error.
    EXPECT_TRUE(merge_extraction_results({}).empty());
}

TEST(ExtractionRecords, JsonFormsRoundTripAndRefuseMalformedRecords) {
    ExtractionResult result{{module("A", {feature("F", {scenario("S", {2, 1})})})}};
    result.modules[0].features[0].scenarios[0].existing_node_id = 7;
    const auto text = extraction_result_text(result);
    // The member order is fixed and ids are written as held, 2 before 1. Empty strings are written
    // out, whereas an unset existingNodeId and empty records of left-out documents are not
    // written.
    EXPECT_EQ(text, R"({"modules":[{"name":"A","summary":"","documentKind":"","features":[{"name":"F","summary":"",)"
                    R"("documentKind":"","scenarios":[{"name":"S","summary":"","documentKind":"","sourceItemIds":[2,1],)"
                    R"("existingNodeId":7}]}]}]})");
    EXPECT_EQ(read_extraction_result(std::string_view(text)), result);
    // A stored record without modules reads as an empty result, while a model answer lacking them
    // is an error.
    EXPECT_EQ(read_extraction_result(std::string_view(R"({"other":1})")).modules.size(), 0u);

    // Both records of what was left out read back with their reasons; one
    // stored before reasons were written reads without them.
    result.omitted_documents = omitted_project_documents({{"b.pdf", kOmittedUnreadable}, {"a.md", kOmittedForSize}});
    result.chunk_limit_documents = omitted_project_documents({{"z.md", kOmittedForChunkLimit}});
    const auto both = parse_json_strict(extraction_result_text(result));
    // The paths come out sorted, although b.pdf was given first.
    EXPECT_EQ(both["omittedDocuments"]["paths"], Json::parse(R"(["a.md","b.pdf"])"));
    EXPECT_EQ(both["chunkLimitDocuments"]["reasons"], Json::parse(R"({"z.md":"chunk limit"})"));
    // The reader takes parsed JSON here and text above; both must give the same result.
    EXPECT_EQ(read_extraction_result(both), result);
    const auto older = read_extraction_result(std::string_view(
        R"({"modules":[],"omittedDocuments":{"count":3,"paths":["a.md"],"unreadFolders":[],"entryLimitReached":false}})"));
    // The count is stored on its own and can exceed the listed paths, as with 3 documents and one
    // path, so it must not be recomputed from the list.
    EXPECT_EQ(older.omitted_documents.count, 3u);
    EXPECT_TRUE(older.omitted_documents.reasons.empty());
    EXPECT_TRUE(older.chunk_limit_documents.empty());
    // Reasons may be absent, but when present they must be an object keyed by path; an array is
    // refused.
    EXPECT_ANY_THROW(read_extraction_result(std::string_view(
        R"({"modules":[],"omittedDocuments":{"count":1,"paths":[],"unreadFolders":[],"entryLimitReached":false,"reasons":["a"]}})")));

    const std::vector<ChunkFailure> failures{{1, "Shop, Admin", "model rejected the API key"}, {4, "Shop", "x"}};
    const auto failures_text = chunk_failures_text(failures);
    EXPECT_EQ(failures_text, R"([{"index":1,"sourceLabel":"Shop, Admin","reason":"model rejected the API key"},)"
                             R"({"index":4,"sourceLabel":"Shop","reason":"x"}])");
    EXPECT_EQ(read_chunk_failures(std::string_view(failures_text)), failures);
    EXPECT_EQ(chunk_failures_text({}), "[]");
    // In turn: an object in place of the array, a negative index, a missing reason, a null label,
    // a repeated member and text that is not JSON. One bad entry makes the whole read throw
    // instead of being skipped.
    for (const std::string bad : {R"({"index":1})", R"([{"index":-1,"sourceLabel":"a","reason":"b"}])",
                                  R"([{"index":1,"sourceLabel":"a"}])", R"([{"index":1,"sourceLabel":null,"reason":"b"}])",
                                  R"([{"index":1,"index":1,"sourceLabel":"a","reason":"b"}])", "not json"}) {
        EXPECT_ANY_THROW(read_chunk_failures(std::string_view(bad))) << bad;
    }
}

TEST(ExtractionRecords, ProblemSummaryAndCounts) {
    // With nothing to report there is no value, as opposed to an empty string.
    EXPECT_EQ(extraction_problem_summary(0, 0, false), std::nullopt);
    EXPECT_EQ(extraction_problem_summary(2, 0, false), "2 个分块萃取失败");
    EXPECT_EQ(extraction_problem_summary(0, 5, true), "内容超过最大分块数，已省略 5 个分块");
    // Failures come first, and the two parts are joined by the full-width semicolon that the
    // reason reader splits on.
    EXPECT_EQ(extraction_problem_summary(2, 5, true), "2 个分块萃取失败；内容超过最大分块数，已省略 5 个分块");

    // Counts are totals over the whole tree: F and G make two features, S and T two scenarios,
    // while G and B are counted although they have nothing below them.
    const ExtractionResult result{{module("A", {feature("F", {scenario("S", {}), scenario("T", {})}), feature("G", {})}),
                                   module("B", {})}};
    const auto counts = count_extracted_nodes(result);
    EXPECT_EQ(counts.modules, 2u);
    EXPECT_EQ(counts.features, 2u);
    EXPECT_EQ(counts.scenarios, 2u);
}

}  // namespace
}  // namespace qorva::extraction
