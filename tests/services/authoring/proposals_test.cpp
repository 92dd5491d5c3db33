/*
 * Checks the life of an authoring proposal: its operations are validated against a scope,
 * converted to and from JSON, and the proposal is held in a store until it expires. The small
 * builders at the top make one operation each and are shared by the validation, JSON and store
 * tests. Expiry is kept as RFC 3339 text, so the store depends on the time parser tested at the
 * end, and text it cannot read counts as expired.
 */
#include "services/authoring/proposals.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "support/test_support.hpp"

namespace qorva::authoring {
namespace {

AuthoringOperation replace(std::int64_t node, std::string markdown) {
    return {OperationKind::ChapterReplace, node, std::move(markdown)};
}
AuthoringOperation title(std::int64_t node, std::string text) {
    return {OperationKind::OutlineUpdateTitle, node, std::move(text)};
}
AuthoringOperation summary(std::int64_t node, std::string text) {
    return {OperationKind::OutlineUpdateSummary, node, std::move(text)};
}

using qorva::testing::repeat;

// The code validation answers, or "" when it passes.
std::string check(std::string_view scope, std::optional<std::int64_t> node,
                  const std::vector<AuthoringOperation>& operations) {
    // Validation reports by throwing, so a normal return stands for success. The status is checked
    // here so that each refused case in the table is also proved to be a 400.
    try {
        validate_authoring_operation(scope, node, operations);
        return "";
    } catch (const ApiError& error) {
        EXPECT_EQ(error.status(), 400);
        return error.code();
    }
}

TEST(AuthoringOperationCheck, AnswersByScopeAndContent) {
    struct Case {
        const char* name;
        std::string scope;
        std::optional<std::int64_t> node;
        std::vector<AuthoringOperation> operations;
        std::string code;
    };
    // The first and last rows fix the order of the checks: an empty list is refused before the
    // scope is looked at, so "Node" gives invalidOperation without operations and invalidScope
    // with one. Lengths count characters, not bytes: 120 Chinese characters take 360 bytes and
    // still pass. The blank body includes U+3000, the wide space, which must count as blank too.
    const std::vector<Case> cases = {
        {"empty list before an unknown scope", "Node", 5, {}, "proposal.invalidOperation"},
        {"one replacement of the scope node", "node", 5, {replace(5, "# New")}, ""},
        {"blank body", "node", 5, {replace(5, " \n\t\u3000")}, "proposal.invalidOperation"},
        {"another node", "node", 5, {replace(6, "# New")}, "proposal.invalidOperation"},
        {"a title in a node scope", "node", 5, {title(5, "T")}, "proposal.invalidOperation"},
        {"two operations", "node", 5, {replace(5, "a"), replace(5, "b")}, "proposal.invalidOperation"},
        {"node scope without node", "node", std::nullopt, {replace(5, "a")}, "proposal.invalidOperation"},
        {"120 Chinese characters", "document", std::nullopt, {title(1, repeat("文", 120))}, ""},
        {"121 characters", "document", std::nullopt, {title(1, repeat("a", 121))}, "proposal.invalidOperation"},
        {"title of spaces", "document", std::nullopt, {title(1, "   ")}, "proposal.invalidOperation"},
        {"600-character summary", "document", std::nullopt, {summary(1, repeat("s", 600))}, ""},
        {"601-character summary", "document", std::nullopt, {summary(1, repeat("s", 601))},
         "proposal.invalidOperation"},
        {"document list, second bad", "document", std::nullopt, {replace(1, "x"), replace(2, " ")},
         "proposal.invalidOperation"},
        {"repeated nodes pass", "document", std::nullopt, {replace(1, "x"), replace(1, "y")}, ""},
        {"scope in capitals", "Node", 5, {replace(5, "# New")}, "proposal.invalidScope"},
    };
    for (const auto& c : cases) EXPECT_EQ(check(c.scope, c.node, c.operations), c.code) << c.name;
}

TEST(AuthoringOperationJson, ReadsEachVariantAndRefusesFaults) {
    // The unknown member x is ignored on reading.
    const auto operation = operation_from_json(Json::parse(R"({"type":"outline.updateSummary","nodeId":4,"summary":"S","x":1})"));
    EXPECT_EQ(operation, summary(4, "S"));
    EXPECT_EQ(to_json_text(operation_to_json(replace(2, "M"))), R"({"type":"chapter.replace","nodeId":2,"markdown":"M"})");
    // A missing field, an unknown type, and a node id given as a string, which is not converted to
    // a number.
    for (const char* text : {R"({"type":"chapter.replace","nodeId":2})", R"({"type":"chapter.move","nodeId":2,"markdown":"m"})",
                             R"({"type":"outline.updateTitle","nodeId":"2","title":"t"})"}) {
        EXPECT_THROW(operation_from_json(Json::parse(text)), JsonShapeError) << text;
    }
}

// The creation time is counted back from the expiry, so a test chooses the expiry and the lifetime
// stays exactly kProposalLifetimeMs.
AuthoringProposal proposal(std::string id, std::int64_t expires_ms) {
    AuthoringProposal out;
    out.id = std::move(id);
    out.scope = "node";
    out.node_id = 5;
    out.operations = {replace(5, "# New")};
    out.created_at = utc_ms_text(expires_ms - kProposalLifetimeMs);
    out.expires_at = utc_ms_text(expires_ms);
    return out;
}

TEST(ProposalStoreTest, ExpiryReplacementAndPurge) {
    ProposalStore store;
    // A minute ahead is far longer than the test runs, so these proposals cannot expire halfway
    // through.
    const std::int64_t later = now_ms() + 60'000;
    store.store(proposal("a", later));
    // The same id is stored twice, and the later proposal replaces the earlier one instead of
    // being refused.
    auto second = proposal("a", later);
    second.summary = "replaced";
    store.store(second);
    ASSERT_TRUE(store.get("a"));
    EXPECT_EQ(store.get("a")->summary, "replaced");

    // Expired and unreadable expiry times count as gone on GET, and GET
    // drops them.
    auto expired = proposal("b", now_ms() - 1);
    auto unreadable = proposal("c", later);
    unreadable.expires_at = "tomorrow";
    // The order of calls matters: get finds the proposal expired and drops it, so the remove after
    // it has nothing left and returns false.
    for (const auto& gone : {expired, unreadable}) {
        store.store(gone);  // purges nothing that is still valid
        EXPECT_TRUE(store.get("a")) << gone.id;
        EXPECT_FALSE(store.get(gone.id)) << gone.id;
        EXPECT_FALSE(store.remove(gone.id)) << gone.id;
    }

    // An expired or unreadable proposal that is still stored is discarded by remove.
    for (const auto& gone : {expired, unreadable}) {
        // A new store with no get in between, so the expired proposal is still there and remove
        // returns true. It also shows that store accepts a proposal that has already expired.
        ProposalStore other;
        other.store(gone);
        EXPECT_TRUE(other.remove(gone.id)) << gone.id;
        EXPECT_EQ(other.size(), 0u) << gone.id;
    }

    // Storing a proposal purges every expired or unreadable one and keeps the valid.
    ProposalStore purged;
    // Each store call clears the dead entries already held: "c" pushes out "b", then "d" pushes
    // out "c", which leaves one.
    purged.store(expired);
    purged.store(unreadable);
    purged.store(proposal("d", later));
    EXPECT_EQ(purged.size(), 1u);
    // remove is used because it tells whether an entry was still held; get would answer nothing
    // for an expired one either way.
    EXPECT_FALSE(purged.remove("b"));
    EXPECT_FALSE(purged.remove("c"));
    EXPECT_TRUE(purged.get("d"));
}

TEST(ProposalJson, WritesEveryMemberInOrder) {
    // 1,800,000 ms is 30 minutes after the epoch, and the lifetime is the same length, so
    // createdAt comes out as the epoch itself.
    AuthoringProposal p = proposal("proposal-5-1", 1'800'000);
    p.product_id = 3;
    p.document_id = 1;
    // An absent node id is written as null and not left out.
    p.node_id.reset();
    // Given with the outline first, but written in key order, so "chapter:10" comes before
    // "outline:2".
    p.base_revisions = {{"outline:2", "t2"}, {"chapter:10", "t10"}};
    EXPECT_EQ(to_json_text(proposal_to_json(p)),
              R"({"id":"proposal-5-1","scope":"node","productId":3,"documentId":1,"nodeId":null,"instruction":"",)"
              R"("summary":"","baseRevisions":{"chapter:10":"t10","outline:2":"t2"},)"
              R"("operations":[{"type":"chapter.replace","nodeId":5,"markdown":"# New"}],)"
              R"("createdAt":"1970-01-01T00:00:00.000Z","expiresAt":"1970-01-01T00:30:00.000Z"})");
}

TEST(Rfc3339, ReadsOffsetsAndRefusesOtherText) {
    // The result is in milliseconds since the epoch in UTC: 01:00 at offset +01:00 is midnight
    // UTC, hence 0.
    EXPECT_EQ(parse_rfc3339_ms("1970-01-01T00:00:01.500Z"), 1500);
    EXPECT_EQ(parse_rfc3339_ms("1970-01-01T01:00:00+01:00"), 0);
    EXPECT_EQ(parse_rfc3339_ms("1970-01-01T00:00:00Z"), 0);
    // Month 13 and 30 February are refused, not rolled over into the next month. The last text is
    // refused because it has no offset, so its instant would be ambiguous.
    for (const char* text : {"", "1970-01-01", "1970-13-01T00:00:00Z", "1970-02-30T00:00:00Z", "1970-01-01T00:00:00"}) {
        EXPECT_FALSE(parse_rfc3339_ms(text)) << text;
    }
}

}  // namespace
}  // namespace qorva::authoring
