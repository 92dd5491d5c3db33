// The mobile device listing: the platform by project type, the records read
// from the runner's answer, and no runner at all for a web product.
#include "services/exploration/runner/mobile_devices.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "tests/services/exploration/runner_fixture.hpp"

namespace qorva::exploration {
namespace {

TEST(MobileDevices, PlatformFollowsTheProjectType) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"android", "android"}, {" Android ", "android"}, {"IOS", "ios"}, {"harmony", "harmonyos"},
        {"web", std::nullopt},  {"desktop", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [type, platform] : cases) EXPECT_EQ(mobile_platform_for(type), platform) << type;
}

TEST(MobileDevices, DeviceRecordsAreTrimmedAndDefaulted) {
    const auto read = [](const char* text) { return parse_mobile_device(Json::parse(text)); };
    EXPECT_EQ(read(R"({"id":"  emu-1 ","name":"   ","booted":"yes"})")->dump(),
              R"({"id":"emu-1","name":"emu-1","platform":"","kind":"","booted":null})");
    EXPECT_EQ(read(R"({"name":"x","kind":" phone ","platform":1,"booted":false,"id":"p"})")->dump(),
              R"({"id":"p","name":"x","platform":"","kind":" phone ","booted":false})");
    for (const char* skipped : {R"({"id":5})", R"({"id":""})", R"({"id":"  "})", R"("emu")", "null"}) {
        EXPECT_FALSE(read(skipped).has_value()) << skipped;
    }
}

class MobileListing : public ::testing::Test, public testing::FakeRunnerFixture {
protected:
    std::int64_t product_of_type(const std::string& type) {
        const auto id = add_product("app-" + type);
        exec("UPDATE project SET project_type = ? WHERE id = ?", {type, id});
        return id;
    }
};

TEST_F(MobileListing, AskTheRunnerForTheProductsPlatform) {
    const Json list = list_mobile_devices(state, product_of_type("Android"));
    EXPECT_EQ(list.dump(), R"({"items":[{"id":"emu-1","name":"emu-1","platform":"","kind":"","booted":null},)"
                           R"({"id":"pixel","name":"Pixel 8","platform":"android","kind":"emulator","booted":true}]})");
    EXPECT_EQ(requests(), std::vector<std::string>{R"({"command":"devices.list","domain":"mobile","id":1,"platform":"android"})"});
    list_mobile_devices(state, product_of_type("harmony"));
    EXPECT_EQ(requests().back(), R"({"command":"devices.list","domain":"mobile","id":1,"platform":"harmonyos"})");
}

TEST_F(MobileListing, WebProductsAreRefusedWithoutStartingARunner) {
    try {
        list_mobile_devices(state, product_of_type("web"));
        FAIL() << "no refusal";
    } catch (const ApiError& error) {
        EXPECT_EQ(error.status(), 400);
        EXPECT_EQ(error.code(), "exploration.mobileOnly");
    }
    EXPECT_TRUE(requests().empty());
    EXPECT_THROW(list_mobile_devices(state, 9999), ApiError);
}

}  // namespace
}  // namespace qorva::exploration
