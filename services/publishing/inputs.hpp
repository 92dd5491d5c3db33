// The request bodies of the publishing routes. Each is read leniently: other
// members are skipped, a member given twice is refused by the JSON reader,
// and each may also come as an array of its values in order.
#pragma once

#include <optional>
#include <string>

#include "core/json.hpp"

namespace qorva {

struct AllocateSubdomainInput {
    std::string prefix;
    static AllocateSubdomainInput read(const Json& value);
};

struct BindCustomDomainInput {
    std::string hostname;
    static BindCustomDomainInput read(const Json& value);
};

struct StartReleaseInput {
    std::string export_id;
    std::optional<std::string> prefix;  // absent and null alike
    static StartReleaseInput read(const Json& value);
};

}  // namespace qorva
