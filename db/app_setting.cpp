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

}  // namespace qorva::db
