// The small rules of publishing: which platform hosts may be cached (they
// become links in exported docs), the host of a site deployment's address,
// and the lenient forms of the request bodies.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/json.hpp"
#include "services/publishing/cached_values.hpp"
#include "services/publishing/inputs.hpp"
#include "services/publishing/sites.hpp"

namespace qorva {
namespace {

// Accepted hosts come back lower-cased with their port kept, while scheme, path and outer blanks
// are dropped. A bad character anywhere else refuses the whole text with nullopt; nothing is
// stripped to rescue it.
TEST(PublishingRules, OnlyHostsThatStaySafeInALinkAreCached) {
    // The dot after \x01 and \x7f also ends the hex escape; a hex digit in its place would be read
    // into the escape and change the byte under test.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"https://Docs.Example.COM/path", "docs.example.com"},
        {"  docs.example.com:8443 ", "docs.example.com:8443"},
        {"https://", std::nullopt},
        {"", std::nullopt},
        {"docs.example.com\"><script>", std::nullopt},
        {"docs.exa mple.com", std::nullopt},
        {"user@docs.example.com", std::nullopt},
        {"docs.example.com?x=1", std::nullopt},
        {"docs.example.com#top", std::nullopt},
        {"docs\\example.com", std::nullopt},
        {"docs'example.com", std::nullopt},
        {std::string("docs\x01.example.com"), std::nullopt},
        {"docs\x7f.example.com", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(link_safe_host(text), expected) << text;
}

TEST(PublishingRules, TheDeployedHostIsTakenBetweenTheSchemeAndThePath) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" https://Shop.Example.COM/docs/ ", "Shop.Example.COM"},
        {"shop.example.com/docs", "shop.example.com"},
        {"https://a.test://b.test/x", "a.test"},
        {"", ""},
        {"https:///path", ""},
    };
    for (const auto& [url, expected] : cases) EXPECT_EQ(deployment_url_host_text(url), expected) << url;
}

TEST(PublishingRules, ReleaseBodiesComeAsObjectsOrShortArrays) {
    // Parsing and reading run in one call, so the EXPECT_THROW checks below hold whichever of the
    // two steps raises JsonShapeError.
    const auto read = [](const char* text) { return StartReleaseInput::read(parse_json_strict(text)); };
    // Unknown keys are ignored, and a missing prefix and a null one both read as nullopt. A given
    // prefix keeps its blanks.
    EXPECT_EQ(read(R"({"exportId":"e1","other":1})").prefix, std::nullopt);
    EXPECT_EQ(read(R"({"exportId":"e1","prefix":null})").prefix, std::nullopt);
    EXPECT_EQ(read(R"({"exportId":"e1","prefix":" p "})").prefix, " p ");
    EXPECT_EQ(read(R"(["e1"])").export_id, "e1");
    EXPECT_EQ(read(R"(["e1","p"])").prefix, "p");
    // In order: no export id, one element too many, the required key absent, a number where text
    // is expected, and a key given twice.
    for (const char* bad : {R"([])", R"(["e1","p","x"])", R"({"prefix":"p"})", R"({"exportId":7})",
                            R"({"exportId":"a","exportId":"b"})"}) {
        EXPECT_THROW(read(bad), JsonShapeError) << bad;
    }
    EXPECT_EQ(AllocateSubdomainInput::read(parse_json_strict(R"([" docs "])")).prefix, " docs ");
    EXPECT_EQ(BindCustomDomainInput::read(parse_json_strict(R"({"hostname":"H","x":1})")).hostname, "H");
    EXPECT_THROW(BindCustomDomainInput::read(parse_json_strict(R"({"hostname":1})")), JsonShapeError);
}

}  // namespace
}  // namespace qorva
