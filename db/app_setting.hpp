// Row record of table app_setting: a setting of the application, keyed by its name.
#pragma once

#include "db/row.hpp"

namespace qorva::db {

struct AppSettingRow {
    std::string key;
    std::string value;
    std::string updated_at;
    bool deleted = false;
    std::string created_at;

    static const RowTable<AppSettingRow>& table();
};

AppSettingRow read_app_setting_row(const Statement& statement, std::string_view prefix = {});

}  // namespace qorva::db
