#include "api/http/lanes.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "db/write_gate.hpp"

namespace qorva {

std::shared_ptr<const WorkGate> platform_gate() {
    static const auto gate = std::make_shared<const WorkGate>(WorkGate{
        .key = [](const AppState&, const PathParams&, std::string_view) -> std::optional<std::string> {
            return "platform";
        },
        .busy_code = "platform.busy",
    });
    return gate;
}

std::shared_ptr<const WorkGate> database_write_gate() {
    static const auto gate = std::make_shared<const WorkGate>(WorkGate{
        .key = [](const AppState&, const PathParams&,
                  std::string_view) -> std::optional<std::string> {
            if (db::database_held_elsewhere()) return "database";
            return std::nullopt;
        },
        .busy_code = "database.busy",
    });
    return gate;
}

}  // namespace qorva
