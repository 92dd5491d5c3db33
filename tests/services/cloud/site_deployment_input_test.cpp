// The site deployment body: exact names in any order, other members
// skipped, the two-element array form, and the refusals.
#include <gtest/gtest.h>

#include "services/cloud/views/site_deployment_input.hpp"

namespace qorva {
namespace {

TEST(StartSiteDeploymentInput, ReadsAndRefuses) {
    const auto input = read_start_site_deployment_input(parse_json_strict(R"({"siteId":"s1","note":[1],"exportId":"e1"})"));
    EXPECT_EQ(input.export_id, "e1");
    EXPECT_EQ(input.site_id, "s1");
    const auto positional = read_start_site_deployment_input(parse_json_strict(R"(["e2","s2"])"));
    EXPECT_EQ(positional.export_id, "e2");
    EXPECT_EQ(positional.site_id, "s2");

    // `exportId` is looked at first, so `{}` names it although both are missing. Names are
    // case-sensitive: `ExportId` counts as an unknown member and is skipped, which leaves
    // `exportId` missing. The array form has separate messages for too few and too many elements.
    const std::vector<std::pair<const char*, const char*>> refused = {
        {R"({"exportId":"e"})", "missing field `siteId`"},
        {R"({"ExportId":"e","siteId":"s"})", "missing field `exportId`"},
        {R"({})", "missing field `exportId`"},
        {R"(["e"])", "invalid length 1, expected struct StartSiteDeploymentInput with 2 elements"},
        {R"(["e","s","x"])", "invalid length 3, expected fewer elements in array"},
        {R"({"exportId":1,"siteId":"s"})", "exportId: invalid type: integer `1`, expected a string"},
    };
    for (const auto& [body, message] : refused) {
        try {
            read_start_site_deployment_input(parse_json_strict(body));
            // ADD_FAILURE records the failure without leaving the test, so the remaining bodies
            // are still tried.
            ADD_FAILURE() << body;
        } catch (const JsonShapeError& error) {
            // The message is compared in full, including the member name that leads a type error.
            EXPECT_EQ(std::string(error.what()), message) << body;
        }
    }
    EXPECT_FALSE(match_site_deployment_field("siteid"));
}

}  // namespace
}  // namespace qorva
