#include "services/publishing/inputs.hpp"

#include "core/field_reader.hpp"

namespace qorva {

AllocateSubdomainInput AllocateSubdomainInput::read(const Json& value) {
    const FieldReader fields(value, "AllocateSubdomainInput", {"prefix"});
    return {fields.required<std::string>(0)};
}

BindCustomDomainInput BindCustomDomainInput::read(const Json& value) {
    const FieldReader fields(value, "BindCustomDomainInput", {"hostname"});
    return {fields.required<std::string>(0)};
}

StartReleaseInput StartReleaseInput::read(const Json& value) {
    const FieldReader fields(value, "StartReleaseInput", {"exportId", "prefix"});
    auto export_id = fields.required<std::string>(0);
    // The array form may leave the prefix out altogether.
    if (value.is_array() && value.size() == 1) return {std::move(export_id), std::nullopt};
    return {std::move(export_id), fields.optional<std::string>(1)};
}

}  // namespace qorva
