/*
 * Each read function turns a request's JSON into a plain struct through a RecordReader that knows
 * the type's name and members, so missing or unusable required fields fail there.
 */
#include "services/publishing/inputs.hpp"

#include "core/json.hpp"

namespace qorva {

AllocateSubdomainInput AllocateSubdomainInput::read(const Json& value) {
    const RecordReader fields(value, "AllocateSubdomainInput", {"prefix"});
    return {fields.required<std::string>("prefix")};
}

BindCustomDomainInput BindCustomDomainInput::read(const Json& value) {
    const RecordReader fields(value, "BindCustomDomainInput", {"hostname"});
    return {fields.required<std::string>("hostname")};
}

StartReleaseInput StartReleaseInput::read(const Json& value) {
    // The names are listed in array order: ["e1", "docs"] reads as export_id "e1" and prefix
    // "docs".
    const RecordReader fields(value, "StartReleaseInput", {"exportId", "prefix"});
    auto export_id = fields.required<std::string>("exportId");
    // The array form may leave the prefix out altogether.
    if (value.is_array() && value.size() == 1) return {std::move(export_id), std::nullopt};
    return {std::move(export_id), fields.optional<std::string>("prefix")};
}

}  // namespace qorva
