#include "core/saved_fields.hpp"

#include "core/error.hpp"

#include <algorithm>
#include <memory>
#include <vector>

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

bool same_json_value(const Json& a, const Json& b) { return same_value(a, b); }

std::string free_key(const std::string& key, const std::function<bool(const std::string&)>& taken) {
    std::string stem = key;
    const auto dash = stem.find_last_of('-');
    if (dash != std::string::npos && dash + 1 < stem.size() && dash > 0 &&
        std::all_of(stem.begin() + static_cast<std::ptrdiff_t>(dash) + 1, stem.end(),
                    [](char c) { return c >= '0' && c <= '9'; })) {
        stem.resize(dash);
    }
    for (std::size_t n = 2;; ++n) {
        std::string candidate = stem + "-" + std::to_string(n);
        if (!taken(candidate)) return candidate;
    }
}

std::optional<Json> merge_keyed_list(const Json& loaded, const Json& wanted, const Json& stored, const ElementKey& key_of,
                                     const FieldMerge& element, const ElementRekey& rekey) {
    struct Keyed {
        std::vector<std::string> order;
        std::map<std::string, const Json*> by_key;
    };
    const auto keyed = [&](const Json& list) -> std::optional<Keyed> {
        Keyed out;
        if (list.is_null()) return out;
        if (!list.is_array()) return std::nullopt;
        for (const auto& item : list) {
            auto key = key_of(item);
            if (!key || out.by_key.count(*key) != 0) return std::nullopt;
            out.order.push_back(*key);
            out.by_key.emplace(*key, &item);
        }
        return out;
    };
    const auto b = keyed(loaded);
    auto m = keyed(wanted);
    const auto s = keyed(stored);
    if (!b || !m || !s) return std::nullopt;
    static const Json absent;  // null: not in that list
    const auto at = [](const Keyed& list, const std::string& key) -> const Json& {
        const auto found = list.by_key.find(key);
        return found == list.by_key.end() ? absent : *found->second;
    };
    const auto in = [](const Keyed& list, const std::string& key) { return list.by_key.count(key) != 0; };

    // Each element's merged value; absent from the result where removed.
    std::map<std::string, Json> result;
    std::vector<std::string> all = b->order;
    for (const Keyed* list : {static_cast<const Keyed*>(&m.value()), &s.value()}) {
        for (const auto& key : list->order) {
            if (std::find(all.begin(), all.end(), key) == all.end()) all.push_back(key);
        }
    }
    // The sent elements given a key of their own, kept here while `m` points at them.
    std::vector<std::unique_ptr<Json>> rekeyed;
    const auto taken = [&](const std::string& key) {
        return std::find(all.begin(), all.end(), key) != all.end() || result.count(key) != 0;
    };
    for (const auto& key : all) {
        const bool was = in(*b, key), mine = in(*m, key), theirs = in(*s, key);
        const Json& lb = at(*b, key);
        const Json& lm = at(*m, key);
        const Json& ls = at(*s, key);
        const bool mine_same = mine == was && (!mine || same_value(lm, lb));
        const bool theirs_same = theirs == was && (!theirs || same_value(ls, lb));
        if (mine_same) {
            if (theirs) result.emplace(key, ls);
        } else if (theirs_same) {
            if (mine) result.emplace(key, lm);
        } else if (mine == theirs && (!mine || same_value(lm, ls))) {
            if (mine) result.emplace(key, lm);
        } else if (mine && theirs && !was && rekey) {
            // Both added an element under one key: two elements, each its own key.
            std::string own = free_key(key, taken);
            rekeyed.push_back(std::make_unique<Json>(rekey(lm, own)));
            // The sent one goes right after the stored one, wherever that goes.
            m->order.insert(std::find(m->order.begin(), m->order.end(), key) + 1, own);
            m->by_key.emplace(own, rekeyed.back().get());
            result.emplace(key, ls);
            result.emplace(own, *rekeyed.back());
        } else if (mine && theirs && was && element) {
            auto merged = element(lb, lm, ls);
            if (!merged) return std::nullopt;
            result.emplace(key, std::move(*merged));
        } else {
            return std::nullopt;
        }
    }

    // The order of the elements the two lists share with the loaded one.
    const auto common_order = [&](const Keyed& list) {
        std::vector<std::string> out;
        for (const auto& key : list.order) {
            if (in(*b, key) && in(*m, key) && in(*s, key)) out.push_back(key);
        }
        return out;
    };
    const auto ob = common_order(*b), om = common_order(*m), os = common_order(*s);
    const bool mine_moved = om != ob, theirs_moved = os != ob;
    if (mine_moved && theirs_moved && om != os) return std::nullopt;
    const Keyed& lead = mine_moved ? *m : *s;
    const Keyed& other = mine_moved ? *s : *m;
    std::vector<std::string> order;
    for (const auto& key : lead.order) {
        if (result.count(key) != 0) order.push_back(key);
    }
    // What only the other side added goes after the element it follows there.
    for (std::size_t i = 0; i < other.order.size(); ++i) {
        const auto& key = other.order[i];
        if (result.count(key) == 0 || std::find(order.begin(), order.end(), key) != order.end()) continue;
        auto place = order.begin();
        for (std::size_t j = i; j > 0; --j) {
            const auto found = std::find(order.begin(), order.end(), other.order[j - 1]);
            if (found != order.end()) {
                place = found + 1;
                break;
            }
        }
        order.insert(place, key);
    }
    Json out = Json::array();
    for (const auto& key : order) out.push_back(std::move(result[key]));
    return out;
}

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
                        std::string_view conflict_code, const std::map<std::string, FieldMerge>& by_field) {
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
            const auto rule = by_field.find(key);
            std::optional<Json> both = rule == by_field.end() ? std::nullopt : rule->second(loaded, wanted, now_stored);
            if (!both) throw conflict(conflict_code).with_field(key);
            merged[key] = std::move(*both);
            continue;
        }
        if (!wanted.is_null()) merged[key] = wanted;
    }
    return merged;
}

}  // namespace qorva
