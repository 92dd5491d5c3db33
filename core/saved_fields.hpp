// What a writer's save was based on, and the merge of its fields with what
// is stored meanwhile: a save from a view that is no longer the stored one
// keeps the other writer's change where the two touched different fields,
// and is refused where both changed one field.
//
//   stored version == base version    the fields as sent
//   otherwise, with base fields       each field the base names takes its new
//                                     value (409 when the stored value moved
//                                     away from the base to another value);
//                                     every other field keeps its stored value
//   otherwise                         409
//
// A save that sends no version comes from a caller that never loaded one (a
// script, a tool, an older client) and is written as sent; the interface's
// editors always send the version they loaded.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace qorva {

struct SaveBase {
    // False for the server's own writes that check no version, and for a
    // save that names none.
    bool checked = true;
    std::string updated_at;            // the "updatedAt" of the view loaded; "" when none was sent
    std::optional<Json> fields;        // object: the loaded values of the fields the save changes

    static SaveBase unchecked() { return SaveBase{false, {}, std::nullopt}; }
};

// "baseUpdatedAt" (text) and "baseFields" (object) of a save body; without
// a "baseUpdatedAt" (absent or null) the save is unchecked. Throws
// JsonShapeError.
SaveBase read_save_base(const RecordReader& reader);

// The fields to write, as the table above says, in the shape of `fields`
// (the save's own members, whole or some). `stored` holds the stored values
// under the same names; a member missing from an object reads as null. The
// refusal is 409 `conflict_code` with the first field both changed (or none)
// as its field. Throws ApiError.
//
// A field named in `by_field` that both changed is merged by its own rule
// (the three values: as loaded, as sent, as stored) before it counts as a
// conflict: the value it gives is written; nullopt refuses.
using FieldMerge = std::function<std::optional<Json>(const Json& loaded, const Json& wanted, const Json& stored)>;
Json merge_saved_fields(const Json& stored, std::string_view stored_version, Json fields, const SaveBase& base,
                        std::string_view conflict_code, const std::map<std::string, FieldMerge>& by_field = {});

// The merge of a list whose elements each have a key of their own (a page's
// blocks by their id, the pages by their path), from the list as loaded, as
// sent and as stored: each element changed, added or removed on one side
// only takes that side's change; an element both changed alike takes it;
// an element both changed otherwise is merged by `element` when given, else
// refused. The order is the side's that changed it (the stored one's when
// neither did); elements one side added go after the element they follow
// there. Refused (nullopt) where both changed one element otherwise, both
// changed the order otherwise, or an element of any of the three lists has
// no key or shares it with another.
//
// An element each side added under one key, the two otherwise (two writers
// each adding a page, both named by the next free path): with `rekey`, both
// are kept, the stored one under the key and the sent one under a key of its
// own (`free_key`), which `rekey` writes into it; without, refused.
using ElementKey = std::function<std::optional<std::string>(const Json& element)>;
using ElementRekey = std::function<Json(Json element, const std::string& key)>;
std::optional<Json> merge_keyed_list(const Json& loaded, const Json& wanted, const Json& stored, const ElementKey& key_of,
                                     const FieldMerge& element = {}, const ElementRekey& rekey = {});

// A key none of `taken` holds for an element that had `key`: its stem (the
// key without a trailing "-<number>") with the first of -2, -3, … free.
// "page-1" → "page-2", "pricing" → "pricing-2".
std::string free_key(const std::string& key, const std::function<bool(const std::string&)>& taken);

// Equal as JSON values: object members in any order.
bool same_json_value(const Json& a, const Json& b);

}  // namespace qorva
