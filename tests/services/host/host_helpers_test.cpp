/*
 * Checks small host helpers: text to an optional boolean, an optional text to JSON, and the folder
 * picker's failure result.
 */
#include "services/host/host_helpers.hpp"

#include <gtest/gtest.h>

namespace qorva {
namespace {

TEST(HostHelpers, BooleanTextsAndOptionalJson) {
    EXPECT_EQ(parse_bool_text(" TRUE "), true);
    EXPECT_EQ(parse_bool_text("1"), true);
    EXPECT_EQ(parse_bool_text("0"), false);
    EXPECT_EQ(parse_bool_text("False"), false);
    // Unrecognised text yields no value, which is distinct from a recognised false.
    for (const char* unset : {"", "  ", "yes", "on", "2"}) EXPECT_FALSE(parse_bool_text(unset).has_value()) << unset;
    EXPECT_TRUE(optional_text_json(std::nullopt).is_null());
    // An empty string stays a JSON string; an absent one becomes null.
    EXPECT_EQ(optional_text_json(std::string()), Json(""));
}

TEST(HostHelpers, FolderPickerWithoutPowerShellReportsAFailure) {
    const auto pick = pick_folder_with_powershell("选择项目根目录 'x'");
    ASSERT_TRUE(std::holds_alternative<FolderPickFailure>(pick));
    EXPECT_FALSE(std::get<FolderPickFailure>(pick).text.empty());
}

}  // namespace
}  // namespace qorva
