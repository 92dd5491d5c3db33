// The mobile device listing: the platform by project type, the records read
// from the runner's answer, and no runner at all for a web product.
#include "services/exploration/runner/mobile_devices.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "services/exploration/runner/runner_session.hpp"
#include "tests/services/exploration/runner_fixture.hpp"

namespace qorva::exploration {
namespace {

// Pure rules come first: project type to platform, runner record to device record, and text to
// host and port, each checked against tables of good and bad input. The tests on the fixture then
// go through the database and a scripted fake runner, calling the listing and the connection with
// a product id. They compare the result, the exact command lines the runner received and the error
// codes. Where a call must be refused early, an empty request list shows that no command was sent.
TEST(MobileDevices, PlatformFollowsTheProjectType) {
    // Letter case and outer spaces do not matter, so " Android " still gives "android". The name
    // may also change on the way: "harmony" becomes "harmonyos". Types without a mobile platform,
    // the empty one included, give no value rather than an error.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"android", "android"}, {" Android ", "android"}, {"IOS", "ios"}, {"harmony", "harmonyos"},
        {"web", std::nullopt},  {"desktop", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [type, platform] : cases) EXPECT_EQ(mobile_platform_for(type), platform) << type;
}

TEST(MobileDevices, DeviceRecordsAreTrimmedAndDefaulted) {
    const auto read = [](const char* text) { return parse_mobile_device(Json::parse(text)); };
    // The id is trimmed first, and a blank name then takes the trimmed id. "yes" is text, not a
    // boolean, so booted becomes null, which keeps "not known" apart from false.
    EXPECT_EQ(read(R"({"id":"  emu-1 ","name":"   ","booted":"yes"})")->dump(),
              R"({"id":"emu-1","name":"emu-1","platform":"","kind":"","booted":null})");
    // Only a string counts as a platform, so the number 1 turns into an empty one, while kind
    // keeps its spaces. The output order is fixed: id leads although it came last in the input.
    EXPECT_EQ(read(R"({"name":"x","kind":" phone ","platform":1,"booted":false,"id":"p"})")->dump(),
              R"({"id":"p","name":"x","platform":"","kind":" phone ","booted":false})");
    // adb's word for a device that is not ready passes; a ready one and any other text do not.
    EXPECT_EQ(read(R"({"id":"u","booted":false,"state":"no permissions"})")->at("state"), "no permissions");
    EXPECT_EQ(read(R"({"id":"u","booted":false,"state":"unauthorized"})")->at("state"), "unauthorized");
    EXPECT_FALSE(read(R"({"id":"u","booted":true,"state":"device"})")->contains("state"));
    // The state is text from outside, so an unknown word is dropped instead of being passed on to
    // whoever shows the list.
    EXPECT_FALSE(read(R"({"id":"u","booted":false,"state":"<img src=x>"})")->contains("state"));
    // A record needs a string id that is not blank. Without one, or when the value is no object at
    // all, there is no device.
    for (const char* skipped : {R"({"id":5})", R"({"id":""})", R"({"id":"  "})", R"("emu")", "null"}) {
        EXPECT_FALSE(read(skipped).has_value()) << skipped;
    }
}

TEST(MobileDevices, NetworkAddressesAreHostAndPort) {
    for (const char* good : {"192.168.1.20:5555", "127.0.0.1:1", "phone.local:65535", "a-b.example:40000"}) {
        EXPECT_TRUE(is_network_device_address(good)) << good;
    }
    // The port must be plain decimal from 1 to 65535: 65536 is one too many, and "05555" and "+55"
    // fail although a number parser might accept them. A host may not start with a dash or a dot,
    // and a second colon is refused, which also rules out bracketed IPv6.
    for (const char* bad : {"", "192.168.1.20", ":5555", "host:", "host:0", "host:65536", "host:05555", "host:+55",
                            "-x:5555", ".x:5555", "ho st:5555", "host:55 55", "host;rm -rf /:5555", "[::1]:5555",
                            "emulator-5554", "host:5555:1"}) {
        EXPECT_FALSE(is_network_device_address(bad)) << bad;
    }
}

class MobileListing : public ::testing::Test, public testing::FakeRunnerFixture {
protected:
    std::int64_t product_of_type(const std::string& type) {
        const auto id = add_product("app-" + type);
        // The type is written by SQL after the product exists, so a test can store it with any
        // spelling, such as "Android".
        exec("UPDATE project SET project_type = ? WHERE id = ?", {type, id});
        return id;
    }
};

TEST_F(MobileListing, ConnectingANetworkDeviceConfiguresItThenListsTheDevices) {
    // The lists under a command hold its answers in the order of use: the first connection takes
    // the first configure and list answers, the second connection takes the others.
    script(R"({"mobile configure": [{"result": {"deviceId": "192.168.1.20:5555"}}, {"result": {}}],
               "mobile devices.list": [{"result": [{"id": "192.168.1.20:5555", "name": "Pixel 8", "kind": "network",
                                                    "platform": "android", "booted": true}]},
                                       {"result": []}]})");
    const auto product = product_of_type("android");
    const Json list = connect_mobile_device(state, product, " 192.168.1.20:5555 ", std::string_view("com.example.notes"));
    EXPECT_EQ(list.dump(), R"({"items":[{"id":"192.168.1.20:5555","name":"Pixel 8","platform":"android","kind":"network","booted":true}]})");
    // Ids 1 and 2 show that both commands went through one runner. The address arrives trimmed,
    // though it was passed with spaces around it.
    EXPECT_EQ(requests(), (std::vector<std::string>{
                              R"({"appId":"com.example.notes","command":"configure","deviceId":"192.168.1.20:5555","domain":"mobile","id":1,"platform":"android"})",
                              R"({"command":"devices.list","domain":"mobile","id":2,"platform":"android"})",
                          }));
    // Without a package name from the picker the configuration names one every device has.
    connect_mobile_device(state, product, "10.0.0.2:5555", std::string_view("not a package"));
    // Index 2 is the second connection's configure, because the first connection left two lines,
    // at 0 and 1.
    EXPECT_NE(requests().at(2).find(R"("appId":"com.android.settings")"), std::string::npos) << requests().at(2);
}

TEST_F(MobileListing, AnAddressThatIsNoHostAndPortIsRefusedWithoutARunner) {
    const auto product = product_of_type("android");
    for (const char* address : {"", "emulator-5554", "host:99999", "$(reboot):5555"}) {
        try {
            connect_mobile_device(state, product, address, std::nullopt);
            ADD_FAILURE() << address << ": no refusal";
        } catch (const ApiError& error) {
            EXPECT_EQ(error.status(), 400) << address;
            EXPECT_EQ(error.code(), "exploration.deviceAddressInvalid") << address;
            EXPECT_EQ(error.field(), std::optional<std::string>("address")) << address;
        }
    }
    EXPECT_TRUE(requests().empty());
    // The address is good here, so the refusal comes from the web product, and again before a
    // command is sent.
    EXPECT_THROW(connect_mobile_device(state, product_of_type("web"), "10.0.0.2:5555", std::nullopt), ApiError);
    EXPECT_TRUE(requests().empty());
}

TEST_F(MobileListing, AFailedConnectionKeepsTheRunnersCode) {
    script(R"({"mobile configure": [{"code": "deviceUnauthorized"}]})");
    try {
        connect_mobile_device(state, product_of_type("android"), "10.0.0.2:5555", std::nullopt);
        ADD_FAILURE() << "no failure";
    } catch (const RunnerCommandError& error) {
        // The general code stays the same for runner failures, and the runner's own word travels
        // beside it for callers that need the cause.
        EXPECT_EQ(error.code(), "exploration.runnerFailed");
        EXPECT_EQ(error.runner_code(), "deviceUnauthorized");
    }
    // The listing is not asked once the connection failed.
    EXPECT_EQ(requests().size(), 1u);
}

TEST_F(MobileListing, AskTheRunnerForTheProductsPlatform) {
    const Json list = list_mobile_devices(state, product_of_type("Android"));
    // No script is set, so these are the fake's built-in devices.
    EXPECT_EQ(list.dump(), R"({"items":[{"id":"emu-1","name":"emu-1","platform":"","kind":"","booted":null},)"
                           R"({"id":"pixel","name":"Pixel 8","platform":"android","kind":"emulator","booted":true}]})");
    EXPECT_EQ(requests(), std::vector<std::string>{R"({"command":"devices.list","domain":"mobile","id":1,"platform":"android"})"});
    list_mobile_devices(state, product_of_type("harmony"));
    // The id is 1 again, since a new listing starts its own runner and the numbering restarts with
    // it.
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
    // A product id that does not exist is refused with an ApiError as well.
    EXPECT_THROW(list_mobile_devices(state, 9999), ApiError);
}

}  // namespace
}  // namespace qorva::exploration
