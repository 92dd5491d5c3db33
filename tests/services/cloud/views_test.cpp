// Reading platform replies into views and writing views back.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "services/cloud/views/account_views.hpp"
#include "services/cloud/views/domain_views.hpp"
#include "services/cloud/views/release_views.hpp"
#include "services/cloud/views/site_views.hpp"

namespace qorva {
namespace {

// Folds both JSON errors, bad syntax and wrong shape, into an empty result, so the tests using it
// cannot tell which one occurred. Other exceptions pass through and fail the test.
template <class View>
std::optional<View> read_text(const std::string& text) {
    try {
        return View::read(parse_json_strict(text));
    } catch (const JsonShapeError&) {
        return std::nullopt;
    } catch (const JsonSyntaxError&) {
        return std::nullopt;
    }
}

// Reads `text` and writes the view back; "<unreadable>" when it does not read.
template <class View>
std::string round_trip(const std::string& text) {
    const auto view = read_text<View>(text);
    return view ? to_json_text(view->to_json()) : "<unreadable>";
}

// Both members are borrowed pointers. The login cases point into temporary strings, which works
// because those live until the whole `check` call has ended; storing such cases in a variable
// first would leave the pointers dangling.
struct Case {
    const char* text;
    const char* written;
};

template <class View>
void check(const std::vector<Case>& cases) {
    // EXPECT lets the loop go on after a mismatch, and the printed input tells which case failed.
    for (const auto& c : cases) EXPECT_EQ(round_trip<View>(c.text), c.written) << c.text;
}

// Must stay the same text as the one `round_trip` returns, or each refusal case would fail.
constexpr const char* kUnreadable = "<unreadable>";

TEST(PlatformViews, EmailCode) {
    // The written order is fixed whatever the order read, and `devCode` is left out when it is
    // null or absent. A repeated member, a differently cased name, `300.0` for an integer and text
    // after the value are all refused. The array form needs its optional element too:
    // `[true,300,null]` reads, `[true,300]` does not.
    check<EmailCodeView>({
        {R"({"sent":true,"expiresIn":300})", R"({"sent":true,"expiresIn":300})"},
        {R"({"sent":true,"expiresIn":300,"devCode":null})", R"({"sent":true,"expiresIn":300})"},
        {R"({"devCode":"x","sent":true,"expiresIn":300})", R"({"sent":true,"expiresIn":300,"devCode":"x"})"},
        {R"({"sent":true,"expiresIn":-1})", R"({"sent":true,"expiresIn":-1})"},
        {R"({"expiresIn":300})", kUnreadable},
        {R"({"sent":"true","expiresIn":300})", kUnreadable},
        {R"({"sent":true,"expiresIn":300.0})", kUnreadable},
        {R"({"sent":true,"sent":true,"expiresIn":300})", kUnreadable},
        {R"({"Sent":true,"expiresIn":300})", kUnreadable},
        {R"(  [true,300,null]  )", R"({"sent":true,"expiresIn":300})"},
        {R"([true,300])", kUnreadable},
        {R"({"sent":true,"expiresIn":300} {})", kUnreadable},
        {"", kUnreadable},
    });
}

TEST(PlatformViews, LoginAndAccountUser) {
    const std::string user = R"({"id":"u1","email":"A@b","status":"active","createdAt":"c","updatedAt":"u","role":"x"})";
    // The user's unknown `role` is dropped, while the absent `lastLoginAt` is written as null. An
    // integer `expiresAt` becomes text, so 5 turns into "5", but a fraction or null makes the
    // whole login unreadable.
    check<LoginView>({
        {(R"({"token":"t","expiresAt":"e","user":)" + user + "}").c_str(),
         R"({"token":"t","expiresAt":"e","user":{"id":"u1","email":"A@b","status":"active","createdAt":"c","updatedAt":"u","lastLoginAt":null}})"},
        // an older platform's number travels on as text
        {(R"({"token":"t","expiresAt":5,"user":)" + user + "}").c_str(),
         R"({"token":"t","expiresAt":"5","user":{"id":"u1","email":"A@b","status":"active","createdAt":"c","updatedAt":"u","lastLoginAt":null}})"},
        {(R"({"token":"t","expiresAt":5.5,"user":)" + user + "}").c_str(), kUnreadable},
        {(R"({"token":"t","expiresAt":null,"user":)" + user + "}").c_str(), kUnreadable},
        {R"({"token":"t","expiresAt":"e"})", kUnreadable},
    });
    // `expires_at` is pasted in as raw JSON, so a string has to bring its own quotes. An empty
    // result means the whole reply did not read.
    const auto me_expiry = [&](const std::string& expires_at) -> std::optional<std::string> {
        const auto me = read_text<AccountMeView>(R"({"user":)" + user + R"(,"expiresAt":)" + expires_at + "}");
        return me ? std::optional(me->expires_at) : std::nullopt;
    };
    EXPECT_EQ(me_expiry(R"("2030-01-01T00:00:00.000Z")"), "2030-01-01T00:00:00.000Z");
    EXPECT_EQ(me_expiry("1798761600"), "1798761600");
    EXPECT_EQ(me_expiry("true"), std::nullopt);
    EXPECT_EQ(me_expiry("null"), std::nullopt);
}

TEST(PlatformViews, CapabilitiesBecomeTheTwoLocalRecords) {
    // `customDomainsEnabled` and `emailAuthEnabled` are absent here and come out as false in both
    // records below.
    const auto read = read_text<CapabilitiesView>(
        R"({"enabled":false,"settingsConfigured":true,"certificateReady":false,"platformDomain":"d"})");
    ASSERT_TRUE(read);
    // This record passes the platform's own `enabled` through, so it stays false although
    // `configured` is true.
    EXPECT_EQ(to_json_text(PublishingCapabilitiesView::from(read).to_json()),
              R"({"configured":true,"enabled":false,"settingsConfigured":true,"certificateReady":false,)"
              R"("customDomainsEnabled":false,"emailAuthEnabled":false,"platformDomain":"d"})");
    // Here `enabled` is not a copy of the platform's flag: the same reply says false and the
    // record says true.
    EXPECT_EQ(to_json_text(SitePublishingCapabilitiesView::from(read).to_json()),
              R"({"configured":true,"enabled":true,"publicBaseUrl":null,"platformDomain":"d",)"
              R"("customDomainsEnabled":false,"emailAuthEnabled":false})");
    // With no reply at all, both `configured` and `enabled` are false and the domain is null.
    EXPECT_EQ(to_json_text(SitePublishingCapabilitiesView::from(std::nullopt).to_json()),
              R"({"configured":false,"enabled":false,"publicBaseUrl":null,"platformDomain":null,)"
              R"("customDomainsEnabled":false,"emailAuthEnabled":false})");
    // Absent and null are different things: `customDomainsEnabled` may be left out, yet an
    // explicit null refuses the reply. `platformDomain` and `enabled` have no default, so leaving
    // either out refuses it as well.
    for (const char* bad : {
             R"({"enabled":false,"settingsConfigured":true,"certificateReady":false,"platformDomain":null})",
             R"({"enabled":false,"settingsConfigured":true,"certificateReady":false})",
             R"({"enabled":false,"settingsConfigured":true,"certificateReady":false,"platformDomain":"d","customDomainsEnabled":null})",
             R"({"settingsConfigured":true,"certificateReady":false,"platformDomain":"d"})",
         }) {
        EXPECT_FALSE(read_text<CapabilitiesView>(bad)) << bad;
    }
}

TEST(PlatformViews, Subdomain) {
    // Absent optional members are written as null, while a null in the required `cnameTarget` is
    // refused. The release id is unsigned 64-bit: 18446744073709551615, which is 2^64 - 1,
    // survives unchanged and -1 does not read.
    check<SubdomainView>({
        {R"({"projectId":"p","prefix":"x","fullDomain":"x.d","cnameTarget":"c","status":"ready","createdAt":"1","updatedAt":"2"})",
         R"({"projectId":"p","prefix":"x","fullDomain":"x.d","cnameTarget":"c","dnsRecordId":null,"status":"ready","activeReleaseId":null,"lastError":null,"createdAt":"1","updatedAt":"2"})"},
        {R"({"projectId":"p","prefix":"x","fullDomain":"x.d","cnameTarget":"c","status":"s","activeReleaseId":18446744073709551615,"createdAt":"1","updatedAt":"2"})",
         R"({"projectId":"p","prefix":"x","fullDomain":"x.d","cnameTarget":"c","dnsRecordId":null,"status":"s","activeReleaseId":18446744073709551615,"lastError":null,"createdAt":"1","updatedAt":"2"})"},
        {R"({"projectId":"p","prefix":"x","fullDomain":"x.d","cnameTarget":"c","status":"s","activeReleaseId":-1,"createdAt":"1","updatedAt":"2"})",
         kUnreadable},
        {R"({"projectId":"p","prefix":"x","fullDomain":"x.d","cnameTarget":null,"status":"s","createdAt":"1","updatedAt":"2"})",
         kUnreadable},
    });
}

TEST(PlatformViews, CertificateStatusIsOneFlatObject) {
    const char* flat =
        R"({"renewalDue":true,"extra":1,"updatedAt":"u","domains":[],"status":"ok"})";
    // Members are found by name in any order, `extra` is skipped, and everything is written on one
    // level with `renewalDue` last.
    EXPECT_EQ(round_trip<CertificateStatusView>(flat),
              R"({"status":"ok","domains":[],"certId":null,"certName":null,"serialNumber":null,"issuedAt":null,)"
              R"("expiresAt":null,"lastAttemptAt":null,"lastError":null,"updatedAt":"u","renewalDue":true})");
    // The array case holds all eleven values in written order, so it is refused for its form and
    // not for its length. Other views in these tests do accept an array.
    check<CertificateStatusView>({
        {R"({"updatedAt":"u","domains":[],"status":"ok"})", kUnreadable},
        {R"({"renewalDue":true,"updatedAt":"u","domains":null,"status":"ok"})", kUnreadable},
        {R"(["ok",[],null,null,null,null,null,null,null,"u",true])", kUnreadable},
    });
}

TEST(PlatformViews, CustomDomain) {
    // Leaves out `dnsRecords` on purpose, so that each case below decides whether and how to add
    // it.
    const std::string required = R"("projectId":"p","hostname":"Docs.Example.COM.","kind":"apex","status":"active",)"
                                 R"("createdAt":"c","updatedAt":"u")";
    // The hostname is kept exactly as sent, capitals and trailing dot included; reading a view
    // does not normalise it.
    EXPECT_EQ(round_trip<CustomDomainView>("{" + required + R"(,"dnsRecords":[]})"),
              R"({"projectId":"p","hostname":"Docs.Example.COM.","kind":"apex","status":"active","dnsRecords":[],)"
              R"("cnameTarget":null,"httpsUrl":null,"failureType":null,"lastError":null,"certificate":null,)"
              R"("createdAt":"c","updatedAt":"u"})");
    // An empty list is fine, but a missing one is not taken as empty.
    EXPECT_FALSE(read_text<CustomDomainView>("{" + required + "}"));
    EXPECT_FALSE(read_text<CustomDomainView>(
        "{" + required + R"(,"dnsRecords":[],"certificate":{"status":"s"}})"));  // renewalDue missing
    // The nested certificate may come as an array even when the domain around it is an object. Its
    // fourth element is `renewalDue`, the false checked below.
    const auto record = read_text<CustomDomainView>(
        "{" + required +
        R"(,"dnsRecords":[{"recordType":"TXT","host":"h","value":"v","ttl":-1}],"certificate":["s",null,null,false,null]})");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->dns_records.at(0).ttl, -1);
    EXPECT_FALSE(record->certificate->renewal_due);
    // 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds, so the record is
    // refused instead of wrapping to a negative `ttl`.
    EXPECT_FALSE(read_text<CustomDomainView>(
        "{" + required + R"(,"dnsRecords":[{"recordType":"TXT","host":"h","value":"v","ttl":9223372036854775808}]})"));
    // The array form needs all twelve elements, nulls included; the next case stops after eleven,
    // without `updatedAt`, and is refused.
    EXPECT_TRUE(read_text<CustomDomainView>(
        R"(["p","h","apex","active",[],null,null,null,null,null,"c","u"])"));
    EXPECT_FALSE(read_text<CustomDomainView>(R"(["p","h","apex","active",[],null,null,null,null,null,"c"])"));
}

TEST(PlatformViews, JobsEventsAndDeployments) {
    const char* job = R"({"id":42,"releaseId":7,"kind":"deploy","stage":"s","status":"running","retryable":false,)"
                      R"("createdAt":"c","updatedAt":"u","extra":{"a":1}})";
    EXPECT_EQ(round_trip<JobView>(job),
              R"({"id":42,"releaseId":7,"kind":"deploy","stage":"s","status":"running","errorCode":null,)"
              R"("errorMessage":null,"retryable":false,"createdAt":"c","updatedAt":"u"})");
    // `retryable` has no default, an id must be an integer, and the array case is one short of the
    // ten elements a job has.
    check<JobView>({
        {R"({"id":1,"releaseId":7,"kind":"k","stage":"s","status":"q","createdAt":"c","updatedAt":"u"})", kUnreadable},
        {R"({"id":1.5,"releaseId":7,"kind":"k","stage":"s","status":"q","retryable":true,"createdAt":"c","updatedAt":"u"})",
         kUnreadable},
        {R"([1,7,"k","s","q",null,null,true,"c"])", kUnreadable},
    });
    // By position, the second element is the job id; the null message is kept as null.
    EXPECT_EQ(round_trip<EventView>(R"([1,2,"t","s",null,"c"])"),
              R"({"id":1,"jobId":2,"eventType":"t","stage":"s","message":null,"createdAt":"c"})");
    const auto accepted = read_text<DeploymentAccepted>(
        std::string(R"({"release":{"id":3,"projectId":"p","subdomain":"s","objectPrefix":"o","manifestSha256":"m",)"
                    R"("status":"active","createdAt":"c"},"job":)") +
        job + "}");
    ASSERT_TRUE(accepted);
    // The pair is a two-element array, release first and job second, not an object with those
    // names.
    const Json pair = accepted->to_json_pair();
    ASSERT_TRUE(pair.is_array());
    EXPECT_EQ(pair.size(), 2u);
    EXPECT_TRUE(pair[0]["activatedAt"].is_null());
    EXPECT_EQ(pair[1]["id"], 42);
}

TEST(PlatformViews, SiteRecords) {
    // The release id may not be negative, and a count sent as text is not converted, unlike the
    // expiry of a login, where a number does become text.
    check<SiteDeploymentView>({
        {R"({"siteId":"s","releaseId":1,"url":"u","path":"/","fileCount":3,"releasedAt":"r"})",
         R"({"siteId":"s","releaseId":1,"url":"u","path":"/","fileCount":3,"releasedAt":"r"})"},
        {R"({"siteId":"s","releaseId":-1,"url":"u","path":"/","fileCount":3,"releasedAt":"r"})", kUnreadable},
        {R"({"siteId":"s","releaseId":1,"url":"u","path":"/","fileCount":"3","releasedAt":"r"})", kUnreadable},
    });
    // An empty `reason` is a value and is kept; null is refused.
    check<SiteAvailabilityView>({
        {R"({"siteId":"s","domain":"d","available":true,"reason":""})",
         R"({"siteId":"s","domain":"d","available":true,"reason":""})"},
        {R"({"siteId":"s","domain":"d","available":true,"reason":null})", kUnreadable},
    });
    // This asks only whether the reply could be read, not what it says, so it holds although
    // `available` is false.
    EXPECT_TRUE(read_text<ProjectNameAvailabilityView>(R"({"available":false})"));
    EXPECT_FALSE(read_text<ProjectNameAvailabilityView>(R"({"available":"no"})"));
}

}  // namespace
}  // namespace qorva
