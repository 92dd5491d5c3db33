#include "db/app_setting.hpp"

namespace qorva::db {

const RowTable<AppSettingRow>& AppSettingRow::table() {
    using R = AppSettingRow;
    static const RowTable<R> table{"app_setting", {
        {"key", &R::key},
        {"value", &R::value},
        {"updated_at", &R::updated_at},
        {"deleted", &R::deleted},
        {"created_at", &R::created_at},
    }};
    return table;
}

AppSettingRow read_app_setting_row(const Statement& statement, std::string_view prefix) {
    return read_row<AppSettingRow>(statement, prefix);
}

std::optional<std::string> stored_platform_session_token(Connection& connection) {
    const auto rows = select_rows<AppSettingRow>(connection, "WHERE \"key\" = ? AND deleted = 0 LIMIT 1",
                                                 {std::string("platformSessionToken")});
    if (rows.empty()) return std::nullopt;
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    const auto& value = rows.front().value;
    const auto first = value.find_first_not_of(kSpace);
    if (first == std::string::npos) return std::nullopt;
    return value.substr(first, value.find_last_not_of(kSpace) - first + 1);
}

}  // namespace qorva::db
