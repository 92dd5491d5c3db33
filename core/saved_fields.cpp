#include "core/saved_fields.hpp"

#include "core/error.hpp"

namespace qorva {
namespace {

const Json& member_or_null(const Json& object, const std::string& key) {
    static const Json null_value;
    if (!object.is_object()) return null_value;
    const auto found = object.find(key);
    return found == object.end() ? null_value : *found;
}

// Equal as JSON values: object members in any order (a writer's copy of a
// value need not keep the stored member order).
bool same_value(const Json& a, const Json& b) {
    if (a.is_object() && b.is_object()) {
        if (a.size() != b.size()) return false;
        for (const auto& [key, member] : a.items()) {
            const auto other = b.find(key);
            if (other == b.end() || !same_value(member, *other)) return false;
        }
        return true;
    }
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!same_value(a[i], b[i])) return false;
        }
        return true;
    }
    return a == b;
}

}  // namespace

SaveBase read_save_base(const RecordReader& reader) {
    // Found, not read in order: a record given as the array of its members
    // may leave both off its end, as older callers send it. A save that names
    // no version is a caller's that never loaded one (a script, a tool, an
    // older client): it is written as sent, as before versions were kept.
    SaveBase base;
    const Json* at = reader.find("baseUpdatedAt");
    if (at != nullptr && !at->is_null()) {
        base.updated_at = json_value_as<std::string>(*at, reader.member_path("baseUpdatedAt"));
    } else {
        base.checked = false;
    }
    if (const Json* fields = reader.find("baseFields"); fields != nullptr && !fields->is_null()) {
        if (!fields->is_object()) reader.fail("baseFields", "invalid type: expected an object");
        base.fields = *fields;
    }
    return base;
}

Json merge_saved_fields(const Json& stored, std::string_view stored_version, Json fields, const SaveBase& base,
                        std::string_view conflict_code) {
    if (!base.checked || stored_version == base.updated_at) return fields;
    if (!base.fields) throw conflict(conflict_code);
    Json merged = Json::object();
    for (const auto& [key, value] : fields.items()) {
        // A field the save did not change keeps what is stored now.
        merged[key] = base.fields->contains(key) ? value : member_or_null(stored, key);
    }
    for (const auto& [key, loaded] : base.fields->items()) {
        const Json& now_stored = member_or_null(stored, key);
        const Json& wanted = member_or_null(fields, key);
        if (!same_value(now_stored, loaded) && !same_value(now_stored, wanted)) {
            throw conflict(conflict_code).with_field(key);
        }
        if (!wanted.is_null()) merged[key] = wanted;
    }
    return merged;
}

}  // namespace qorva
