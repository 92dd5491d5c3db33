/*
 * Checks the making of public ids, the project key built from them, and the clearing of a cached
 * custom domain. The fixture gives each test its own state and database, inserts rows with a fixed
 * old date and reads them back. A changed updated_at therefore shows that the tested call wrote
 * the row, and an unchanged one that it left the row alone.
 */
#include "services/products/records/public_id.hpp"

#include <set>

#include <gtest/gtest.h>

#include "db/product.hpp"
#include "product_test_support.hpp"

namespace qorva {
namespace {

using testing::expect_api_error;

class PublicIdTest : public ::testing::Test {
protected:
    std::int64_t insert(std::optional<std::string> public_id, std::string updated_at = "2026-01-01T00:00:00.000Z") {
        using R = db::ProductRow;
        db::RowChange<R> row;
        row.set(&R::name, std::string("p")).set(&R::access_url, std::string()).set(&R::environment, std::string("local"))
            .set(&R::sdd_kind, std::string()).set(&R::created_at, updated_at).set(&R::updated_at, updated_at);
        auto connection = state.db->acquire();
        // The id comes back as a variant; std::get throws if it holds anything but an integer.
        const auto id = std::get<std::int64_t>(db::insert_row(*connection, row));
        // The insert trigger fills an empty identifier; put the wanted one back.
        connection->execute("UPDATE project SET public_id = ? WHERE id = ?",
                            {public_id ? db::DbValue(*public_id) : db::DbValue(std::monostate{}), id});
        return id;
    }
    db::ProductRow row(std::int64_t id) {
        auto connection = state.db->acquire();
        // The result is dereferenced unchecked, so the id must be that of an existing row.
        return *db::find_row<db::ProductRow>(*connection, id);
    }

    // Must stay declared before the state, which is built from it and, as members are destroyed in
    // reverse order, is gone before the folder is.
    testing::TempDir dir;
    AppState state = testing::test_app_state(dir);
};

TEST(GeneratePublicId, CanonicalVersionFourText) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const auto id = generate_public_id();
        ASSERT_EQ(id.size(), 36u);
        // Groups of 8, 4, 4, 4 and 12 digits put the dashes at 8, 13, 18 and 23.
        for (const std::size_t dash : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[dash], '-');
        // The third group starts with the version digit.
        EXPECT_EQ(id[14], '4');
        // The fourth group starts with the variant, whose top two bits are 10, which leaves the
        // digits 8 to b.
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST_F(PublicIdTest, KeyIsStableAndMissingIdentifiersAreFilledOnce) {
    const auto spaced = insert(std::string("  abc-id  "));
    // The key uses the trimmed id, but the row keeps its blanks and its date: reading a usable id
    // writes nothing.
    EXPECT_EQ(ensure_project_public_id(state, spaced), "project-abc-id");
    EXPECT_EQ(row(spaced).public_id, "  abc-id  ");
    EXPECT_EQ(row(spaced).updated_at, "2026-01-01T00:00:00.000Z");

    // Null, empty and blank ids all count as missing.
    for (const std::optional<std::string>& missing : {std::optional<std::string>(), std::optional<std::string>(""),
                                                     std::optional<std::string>(" \t ")}) {
        const auto id = insert(missing);
        const auto key = ensure_project_public_id(state, id);
        // 44 is the 8 characters of "project-" plus the 36 of a generated id.
        ASSERT_EQ(key.size(), 44u);
        EXPECT_EQ(key.substr(0, 8), "project-");
        EXPECT_EQ(row(id).public_id, key.substr(8));
        EXPECT_NE(row(id).updated_at, "2026-01-01T00:00:00.000Z");
        const auto written = row(id).updated_at;
        // The second call must find the stored id; making a new one would change the key.
        EXPECT_EQ(ensure_project_public_id(state, id), key);
        EXPECT_EQ(row(id).updated_at, written);
    }
    expect_api_error([&] { ensure_project_public_id(state, 999); }, 404, "product.notFound");
    expect_api_error([&] { update_project_publication_fields(state, 999); }, 404, "product.notFound");
}

TEST_F(PublicIdTest, ClearingTheCachedCustomDomain) {
    struct Case {
        std::optional<std::string> subdomain;
        std::optional<std::string> preference;
        std::optional<std::string> expected;
    };
    // Only the exact text "custom" is replaced: by "subdomain" when the row has one, otherwise by
    // null. "Custom" and " custom " stay as stored.
    const Case cases[] = {
        {std::string("a.site"), std::string("custom"), std::string("subdomain")},
        {std::nullopt, std::string("custom"), std::nullopt},
        {std::string("a.site"), std::string("Custom"), std::string("Custom")},
        {std::string("a.site"), std::string(" custom "), std::string(" custom ")},
        {std::nullopt, std::string("subdomain"), std::string("subdomain")},
        {std::string("a.site"), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto id = insert(std::nullopt);
        // The custom domain is stored as an empty text, not null, so the check below can see that
        // it was cleared.
        testing::execute_sql(state,
                             "UPDATE project SET published_custom_domain = '', published_subdomain = ?, "
                             "published_domain_preference = ? WHERE id = ?",
                             {c.subdomain ? db::DbValue(*c.subdomain) : db::DbValue(std::monostate{}),
                              c.preference ? db::DbValue(*c.preference) : db::DbValue(std::monostate{}), id});
        update_project_publication_fields(state, id);
        const auto stored = row(id);
        EXPECT_EQ(stored.published_custom_domain, std::nullopt);
        EXPECT_EQ(stored.published_domain_preference, c.expected) << c.preference.value_or("null");
        EXPECT_EQ(stored.published_subdomain, c.subdomain);
    }
    // With nothing to clear, the row is not written and keeps its old date.
    const auto untouched = insert(std::nullopt);
    update_project_publication_fields(state, untouched);
    EXPECT_EQ(row(untouched).updated_at, "2026-01-01T00:00:00.000Z");
}

}  // namespace
}  // namespace qorva
