/*
 * Covers how a product's documentation finds its counterpart in the other language and how links
 * to it are built. Two products are siblings when their docs roots are the "cn" and "en" folders
 * of the same "qorva-docs" folder. Preview links turn a found sibling into a page under its own
 * preview address, while publishing links prefer an address stored on the product itself and then
 * the sibling's stored domains. Both fall back to a link without the switch flag when there is no
 * sibling. The fixture inserts rows into a temporary database, and the tests then change them with
 * plain SQL between calls.
 */
#include <gtest/gtest.h>

#include "db/product.hpp"
#include "services/docs_store/log_lines.hpp"
#include "services/language_alternate/export_link.hpp"
#include "services/language_alternate/language_sibling.hpp"
#include "services/language_alternate/preview_link.hpp"
#include "services/language_alternate/site_address.hpp"
#include "services/products/records/find_product.hpp"
#include "services/products/product_test_support.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;
using R = db::ProductRow;

// Filled by position in the tests: docs path, language, update time, website flag. A new member
// belongs at the end, or the existing calls shift.
struct Fields {
    std::string docs_path;
    std::string document_language = "zh-CN";
    std::string updated_at = "2026-01-01T00:00:00.000Z";
    bool has_website = false;
};

class LanguageAlternateTest : public ::testing::Test {
protected:
    // Returns the new row's id. The running count gives each product a different name, and the
    // update time also serves as the creation time, so a test sets one value to steer the
    // tie-break.
    std::int64_t insert(const Fields& fields) {
        db::RowChange<R> row;
        row.set(&R::name, "p" + std::to_string(++count_)).set(&R::access_url, std::string())
            .set(&R::environment, std::string("local")).set(&R::sdd_kind, std::string())
            .set(&R::document_language, fields.document_language)
            .set(&R::docs_path, std::optional<std::string>(fields.docs_path)).set(&R::has_website, fields.has_website)
            .set(&R::created_at, fields.updated_at).set(&R::updated_at, fields.updated_at);
        auto connection = state.db->acquire();
        return std::get<std::int64_t>(db::insert_row(*connection, row));
    }
    // Reads the row again on every call, so a test sees what its last SQL statement changed.
    R row(std::int64_t id) const { return find_product(state, id); }
    void sql(const std::string& text, std::vector<db::DbValue> params = {}) const {
        testing::execute_sql(state, text, params);
    }
    // The target language and stage are fixed text whatever the products are; tests vary the two
    // ids and the status.
    void clone_job(const std::string& id, std::int64_t source, std::int64_t target, const char* status) const {
        sql("INSERT INTO project_clone_job (id, source_product_id, target_product_id, target_language, status, stage, "
            "created_at, updated_at) VALUES (?, ?, ?, 'en', ?, 'done', 'x', 'x')",
            {id, source, target, std::string(status)});
    }
    std::optional<std::int64_t> sibling_of(std::int64_t id) const {
        const auto sibling = find_language_sibling(state, row(id));
        return sibling ? std::optional<std::int64_t>(sibling->project_id) : std::nullopt;
    }
    // A live row whose flag column holds text: reading all live rows fails.
    void break_a_row() {
        // The path lies in an unrelated folder, so this row is no sibling of the products under
        // test. It does its harm merely by being read along with them.
        const auto id = insert({"/elsewhere/qorva-docs/cn"});
        sql("UPDATE project SET has_website = 'broken' WHERE id = ?", {id});
    }

    testing::TempDir dir;
    // Built from the directory above, so it must stay declared after it; members are destroyed in
    // reverse order, which lets the state go before its folder does.
    AppState state = testing::test_app_state(dir);
    int count_ = 0;
};

TEST_F(LanguageAlternateTest, SiblingIsTheLiveProductInTheOtherLanguageFolder) {
    const auto cn = insert({"/w/shop/qorva-docs/cn"});
    EXPECT_EQ(sibling_of(cn), std::nullopt);
    const auto deleted = insert({"/w/shop/qorva-docs/en"});
    sql("UPDATE project SET deleted = 1 WHERE id = ?", {deleted});
    EXPECT_EQ(sibling_of(cn), std::nullopt);

    // Folders are compared in normal form: "./" drops out, "x/.." cancels and the doubled and
    // trailing slashes go, which leaves "/w/shop/qorva-docs/en". That form is also what the
    // sibling reports as its docs root.
    const auto en = insert({"/w/shop/./x/../qorva-docs//en/", "en", "2026-01-01T00:00:00.000Z", true});
    // Stored values are trimmed, and one that is blank after trimming counts as absent.
    sql("UPDATE project SET published_subdomain = '  en.site  ', published_custom_domain = '  ', "
        "published_domain_preference = ' custom ' WHERE id = ?",
        {en});
    const auto sibling = find_language_sibling(state, row(cn));
    ASSERT_TRUE(sibling);
    EXPECT_EQ(sibling->project_id, en);
    EXPECT_EQ(sibling->language, "en");
    EXPECT_EQ(sibling->label, "English");
    EXPECT_EQ(sibling->docs_root, fs::path("/w/shop/qorva-docs/en"));
    EXPECT_TRUE(sibling->has_website);
    EXPECT_EQ(sibling->published_subdomain, "en.site");
    EXPECT_EQ(sibling->published_custom_domain, std::nullopt);
    EXPECT_EQ(sibling->domain_preference, "custom");
    EXPECT_EQ(sibling_of(en), cn);
    const auto zh = find_language_sibling(state, row(en));
    EXPECT_EQ(zh->language, "zh-CN");
    EXPECT_EQ(zh->label, "中文");

    // A docs root that is the "qorva-docs" folder itself, or another name, has none.
    EXPECT_EQ(sibling_of(insert({"/w/other/qorva-docs"})), std::nullopt);
    EXPECT_EQ(sibling_of(insert({"/w/other/CN"})), std::nullopt);
}

TEST_F(LanguageAlternateTest, TieBreakPrefersCloneLinksThenTheLatestUpdate) {
    const auto cn = insert({"/w/qorva-docs/cn"});
    // Three spellings of one folder, so all three rows are candidates for the Chinese product and
    // the tie-break has to choose.
    const auto older = insert({"/w/qorva-docs/en", "en", "2026-01-01T00:00:00.000Z"});
    const auto newest = insert({"/w/qorva-docs/./en", "en", "2026-03-01T00:00:00.000Z"});
    const auto same_time = insert({"/w/x/../qorva-docs/en", "en", "2026-03-01T00:00:00.000Z"});
    (void)same_time;
    EXPECT_EQ(sibling_of(cn), newest);  // equal updated_at keeps the database's order
    clone_job("job-1", older, cn, "failed");  // linked in the other direction, status ignored
    // The clone link outranks the update time: this row is two months older than the other
    // candidates and still wins.
    EXPECT_EQ(sibling_of(cn), older);
    const auto linked = clone_linked_project_ids(*state.db->acquire(), cn);
    EXPECT_EQ(linked, (std::vector<std::int64_t>{older}));
}

TEST(SiteAddress, DomainsAndStoredValues) {
    const std::pair<const char*, std::optional<std::string>> domains[] = {
        {" docs.example.com// ", "https://docs.example.com"}, {"http://a.example/", "http://a.example"},
        {"HTTPS://A.example", "https://HTTPS://A.example"},    {" / ", std::nullopt},
        {"https://b.example", "https://b.example"},
    };
    for (const auto& [text, address] : domains) EXPECT_EQ(site_url_from_domain(text), address) << text;

    const std::optional<std::string> sub = "sub.site", custom = "docs.example", none;
    // The preference decides only when both domains are stored. With one missing the other is used
    // whatever was preferred, and with no preference the subdomain wins.
    EXPECT_EQ(stored_published_site_url(sub, custom, std::string("custom")), "https://docs.example");
    EXPECT_EQ(stored_published_site_url(sub, custom, none), "https://sub.site");
    EXPECT_EQ(stored_published_site_url(none, custom, std::string("subdomain")), "https://docs.example");
    EXPECT_EQ(stored_published_site_url(sub, none, std::string("custom")), "https://sub.site");
    EXPECT_EQ(stored_published_site_url(none, none, none), std::nullopt);
    EXPECT_EQ(normalize_domain_preference(std::string(" subdomain ")), "subdomain");
    // The match is exact in case, so this is no preference at all.
    EXPECT_EQ(normalize_domain_preference(std::string("Custom")), std::nullopt);
}

TEST(LanguageLinks, StubAndLabels) {
    EXPECT_EQ(language_switch_stub("en"), (LanguageLink{"zh-CN", "中文", std::nullopt, false}));
    EXPECT_EQ(language_switch_stub("zh-CN"), (LanguageLink{"en", "English", std::nullopt, false}));
    // An empty language is treated like Chinese, so the link offers English.
    EXPECT_EQ(language_switch_stub(""), (LanguageLink{"en", "English", std::nullopt, false}));
    EXPECT_EQ(other_document_language("cn"), "en");
    // The first argument is the current language; the link describes the other one and carries the
    // given address.
    EXPECT_EQ(language_display_label("en", "/preview/3/"), (LanguageLink{"zh-CN", "中文", "/preview/3/", false}));
}

TEST(PreviewLinks, AddressesOfPreviewPages) {
    // Built from the path alone without looking at the disk, so ".md" stays. Leading slashes are
    // dropped to avoid an empty segment.
    EXPECT_EQ(preview_target_href(PreviewDocs{"//guide/intro.md"}, 4), "/preview/4/guide/intro.md");
    EXPECT_EQ(preview_target_href(PreviewHome{}, 4), "/preview/4/home/");
    EXPECT_EQ(preview_target_href(PreviewSitePage{"/pricing/"}, 4), "/preview/4/site-pages/pricing/");

    testing::TempDir dir;
    testing::write_text_file(dir / "guide" / "intro.md", "# Intro");
    testing::write_text_file(dir / "faq" / "README.md", "# FAQ");
    testing::write_text_file(dir / "README.md", "# Home");
    // A folder whose name looks like a document: "folder" below must not resolve to it.
    fs::create_directories(dir / "folder.md");
    const std::string base = "/preview/9/";
    // Unlike the addresses above, these are checked against the files in the docs folder. A
    // document becomes its path without ".md", a README becomes its folder, and whatever does not
    // resolve leads to the preview's start page. A "." or ".." segment is refused even where it
    // would name an existing page, as "guide/./intro.md" would.
    const std::pair<const char*, const char*> pages[] = {
        {"/guide/intro.md", "/preview/9/guide/intro/"},
        {"guide/intro", "/preview/9/guide/intro/"},
        {"faq/README.md", "/preview/9/faq/"},
        {"faq", "/preview/9/faq/"},
        {"missing.md", "/preview/9/"},
        {"", "/preview/9/"},
        {"///", "/preview/9/"},
        {"/README.md/", "/preview/9/"},
        {"../guide/intro.md", "/preview/9/"},
        {"guide/./intro.md", "/preview/9/"},
        {"guide\\..\\..\\x.md", "/preview/9/"},
        {"folder", "/preview/9/"},
    };
    for (const auto& [path, href] : pages) EXPECT_EQ(sibling_docs_page_href(base, dir.path(), path), href) << path;
}

TEST_F(LanguageAlternateTest, PreviewSlotLinksTheSiblingsPage) {
    const fs::path docs = dir / "shop" / "qorva-docs";
    testing::write_text_file(docs / "en" / "guide.md", "# Guide");
    const auto cn = insert({(docs / "cn").string()});
    // The English files exist on disk, but no product row points at them, so there is no sibling.
    // The link then stays within the current product's own preview.
    const auto fallback = resolve_preview_language_sibling(state, row(cn), PreviewDocs{"guide.md"});
    EXPECT_EQ(fallback, (LanguageLink{"en", "English", "/preview/" + std::to_string(cn) + "/guide.md", false}));

    const auto en = insert({(docs / "en").string(), "en", "2026-01-01T00:00:00.000Z", true});
    const std::string base = "/preview/" + std::to_string(en) + "/";
    // The same request now leads to the sibling's page, found in the sibling's docs folder, and
    // the switch flag is set.
    EXPECT_EQ(resolve_preview_language_sibling(state, row(cn), PreviewDocs{"guide.md"}),
              (LanguageLink{"en", "English", base + "guide/", true}));
    EXPECT_EQ(resolve_preview_language_sibling(state, row(cn), PreviewHome{}).url, base + "home/");
    EXPECT_EQ(resolve_preview_language_sibling(state, row(cn), PreviewSitePage{"/a/"}).url, base + "site-pages/a/");
    EXPECT_EQ(resolve_preview_language_sibling(state, row(en), PreviewHome{}).url,
              "/preview/" + std::to_string(cn) + "/");  // no website on the Chinese side

    // Collects from here on, so the single line expected below can only come from the failed
    // lookup.
    docs_store::LogLines logs("qorva::services::language_alternate");
    break_a_row();
    const auto failed = resolve_preview_language_sibling(state, row(cn), PreviewHome{});
    EXPECT_FALSE(failed.switch_flag);
    ASSERT_EQ(logs.lines().size(), 1u);
    // Checks the start of the line and the product id separately, since the error text between
    // them is the database's.
    EXPECT_EQ(logs.lines()[0].rfind("warning failed to resolve language sibling for preview error=", 0), 0u) << logs.lines()[0];
    EXPECT_NE(logs.lines()[0].find("product_id=" + std::to_string(cn)), std::string::npos);
}

TEST_F(LanguageAlternateTest, ExportLinkOutcomes) {
    const fs::path docs = dir / "shop" / "qorva-docs";
    const auto cn = insert({(docs / "cn").string(), "zh-CN", "2026-01-01T00:00:00.000Z", true});
    docs_store::LogLines logs("qorva::services::language_alternate");

    EXPECT_EQ(resolve_publishing_language_sibling(state, row(cn)), (LanguageLink{"en", "English", std::nullopt, false}));
    sql("UPDATE project SET language_alternate_url = 'own.example/' WHERE id = ?", {cn});
    EXPECT_EQ(resolve_publishing_language_sibling(state, row(cn)),
              (LanguageLink{"en", "English", "https://own.example", true}));

    const auto en = insert({(docs / "en").string(), "en", "2026-01-01T00:00:00.000Z", false});
    // Once a sibling is found, the flag follows that sibling, which has no website here, while the
    // address still comes from the product's own column.
    EXPECT_EQ(resolve_publishing_language_sibling(state, row(cn)),
              (LanguageLink{"en", "English", "https://own.example", false}));
    sql("UPDATE project SET language_alternate_url = NULL WHERE id = ?", {cn});
    // Sibling without stored values and without platform: no address, and it gets a public identifier.
    sql("UPDATE project SET public_id = NULL WHERE id = ?", {en});
    EXPECT_EQ(resolve_publishing_language_sibling(state, row(cn)), (LanguageLink{"en", "English", std::nullopt, false}));
    // Resolving a link is not a pure read: it has written an identifier to the sibling's row.
    EXPECT_TRUE(row(en).public_id.has_value());
    sql("UPDATE project SET published_subdomain = 'en.site', published_custom_domain = 'docs.example', "
        "published_domain_preference = 'custom' WHERE id = ?",
        {en});
    EXPECT_EQ(resolve_publishing_language_sibling(state, row(cn)).url, "https://docs.example");
    EXPECT_TRUE(logs.lines().empty());

    // A failed lookup: logged and stubbed without an own address, silent with one.
    break_a_row();
    EXPECT_EQ(resolve_publishing_language_sibling(state, row(cn)), (LanguageLink{"en", "English", std::nullopt, false}));
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(logs.lines()[0].rfind("warning failed to resolve language sibling for publishing error=", 0), 0u);
    sql("UPDATE project SET language_alternate_url = 'own.example' WHERE id = ?", {cn});
    EXPECT_EQ(resolve_publishing_language_sibling(state, row(cn)),
              (LanguageLink{"en", "English", "https://own.example", true}));
    EXPECT_EQ(logs.lines().size(), 1u);
    // The alternate-address route drops the failure without a trace.
    sql("UPDATE project SET language_alternate_url = NULL WHERE id = ?", {cn});
    EXPECT_EQ(language_alternate_url(state, row(cn)), std::nullopt);
    EXPECT_EQ(logs.lines().size(), 1u);
}

}  // namespace
}  // namespace qorva
