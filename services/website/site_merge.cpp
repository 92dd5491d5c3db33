#include "services/website/site_merge.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace qorva::website {
// Their own namespace: in a unity build the other files' helpers of like names share the anonymous one.
namespace merging {
namespace {

const Json* find_part(const Json& object, const std::string& key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

const Json& part_of(const Json& object, const std::string& key) {
    static const Json none;
    const Json* found = find_part(object, key);
    return found == nullptr ? none : *found;
}

// A part as loaded, sent and stored: the one side's change, or the change
// both made alike; nullopt where both changed it otherwise.
std::optional<Json> merge_value(const Json& loaded, const Json& wanted, const Json& stored) {
    if (same_json_value(wanted, loaded)) return stored;
    if (same_json_value(stored, loaded) || same_json_value(stored, wanted)) return wanted;
    return std::nullopt;
}

// The same for an object's member, absent (nullptr) on a side that has none:
// false where both changed it otherwise, else `out` is the member to keep
// (nullptr: none).
bool merge_present_part(const Json* loaded, const Json* wanted, const Json* stored, const Json*& out) {
    const auto same = [](const Json* a, const Json* b) {
        return a == nullptr || b == nullptr ? a == b : same_json_value(*a, *b);
    };
    if (same(wanted, loaded)) {
        out = stored;
        return true;
    }
    if (same(stored, loaded) || same(stored, wanted)) {
        out = wanted;
        return true;
    }
    return false;
}

// An object's members one by one: a member present on all three sides that
// both changed merges by `inner` where given (nullopt refuses), else refuses;
// added or removed on one side, it takes that side's way.
using MemberMerge = std::function<std::optional<Json>(const std::string& key, const Json& loaded, const Json& wanted,
                                                      const Json& stored)>;
std::optional<Json> merge_members(const Json& loaded, const Json& wanted, const Json& stored, const MemberMerge& inner = {}) {
    if (!wanted.is_object() || !stored.is_object() || !(loaded.is_object() || loaded.is_null())) {
        return merge_value(loaded, wanted, stored);
    }
    std::vector<std::string> keys;
    for (const auto* side : {&stored, &wanted, &loaded}) {
        if (!side->is_object()) continue;
        for (const auto& [key, value] : side->items()) {
            if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
        }
    }
    Json out = Json::object();
    for (const auto& key : keys) {
        const Json* l = find_part(loaded, key);
        const Json* w = find_part(wanted, key);
        const Json* s = find_part(stored, key);
        const Json* kept = nullptr;
        if (merge_present_part(l, w, s, kept)) {
            if (kept != nullptr) out[key] = *kept;
        } else if (l != nullptr && w != nullptr && s != nullptr && inner) {
            auto merged = inner(key, *l, *w, *s);
            if (!merged) return std::nullopt;
            out[key] = std::move(*merged);
        } else {
            return std::nullopt;
        }
    }
    return out;
}

std::optional<std::string> string_key(const Json& value) {
    if (!value.is_string() || value.get_ref<const std::string&>().empty()) return std::nullopt;
    return value.get<std::string>();
}

// A block's key: its id.
std::optional<std::string> block_id(const Json& block) { return string_key(part_of(part_of(block, "props"), "id")); }
Json with_block_id(Json block, const std::string& id) {
    block["props"]["id"] = id;
    return block;
}

// A block's list of items. By each item's own id where every item has one
// of its own; by place where no side changed how many there are (the sign
// of items edited in place; it can also mean one removed and another added
// in one save, whose fields then meet those of the item that was there, so
// a field both changed still refuses); otherwise the list is one value.
std::optional<Json> merge_items(const Json& loaded, const Json& wanted, const Json& stored) {
    if (!loaded.is_array() || !wanted.is_array() || !stored.is_array()) return merge_value(loaded, wanted, stored);
    const auto item_id = [](const Json& item) { return string_key(part_of(item, "id")); };
    const auto all_keyed = [&](const Json& list) {
        std::vector<std::string> seen;
        for (const auto& item : list) {
            auto id = item_id(item);
            if (!id || std::find(seen.begin(), seen.end(), *id) != seen.end()) return false;
            seen.push_back(*id);
        }
        return true;
    };
    const auto item = [](const Json& l, const Json& w, const Json& s) { return merge_members(l, w, s); };
    if (all_keyed(loaded) && all_keyed(wanted) && all_keyed(stored)) return merge_keyed_list(loaded, wanted, stored, item_id, item);
    if (loaded.size() != wanted.size() || loaded.size() != stored.size()) return merge_value(loaded, wanted, stored);
    Json out = Json::array();
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        auto merged = merge_members(loaded[i], wanted[i], stored[i]);
        if (!merged) return std::nullopt;
        out.push_back(std::move(*merged));
    }
    return out;
}

// A block both changed: by its fields, its items by item. A block whose kind
// one side changed is one value.
std::optional<Json> merge_block(const Json& loaded, const Json& wanted, const Json& stored) {
    if (!same_json_value(part_of(loaded, "type"), part_of(wanted, "type")) ||
        !same_json_value(part_of(loaded, "type"), part_of(stored, "type"))) {
        return merge_value(loaded, wanted, stored);
    }
    return merge_members(loaded, wanted, stored, [](const std::string& key, const Json& l, const Json& w, const Json& s) {
        if (key != "props") return merge_value(l, w, s);
        return merge_members(l, w, s, [](const std::string& field, const Json& fl, const Json& fw, const Json& fs) {
            return field == "items" ? merge_items(fl, fw, fs) : merge_value(fl, fw, fs);
        });
    });
}

std::optional<Json> merge_blocks(const Json& loaded, const Json& wanted, const Json& stored) {
    return merge_keyed_list(loaded, wanted, stored, block_id, merge_block, with_block_id);
}

// A page's (or the site's) settings: the members of its root's props each
// on its own.
std::optional<Json> merge_root(const Json& loaded, const Json& wanted, const Json& stored) {
    return merge_members(loaded, wanted, stored, [](const std::string& key, const Json& l, const Json& w, const Json& s) {
        return key == "props" ? merge_members(l, w, s) : merge_value(l, w, s);
    });
}

// A further page's data: its settings and its blocks as the home page's.
std::optional<Json> merge_page_data(const Json& loaded, const Json& wanted, const Json& stored) {
    return merge_members(loaded, wanted, stored, [](const std::string& key, const Json& l, const Json& w, const Json& s) {
        if (key == "root") return merge_root(l, w, s);
        if (key == "content") return merge_blocks(l, w, s);
        return merge_value(l, w, s);
    });
}

std::optional<std::string> page_path(const Json& page) { return string_key(part_of(page, "path")); }
Json with_page_path(Json page, const std::string& path) {
    page["path"] = path;
    return page;
}

std::optional<Json> merge_page(const Json& loaded, const Json& wanted, const Json& stored) {
    return merge_members(loaded, wanted, stored, [](const std::string& key, const Json& l, const Json& w, const Json& s) {
        return key == "data" ? merge_page_data(l, w, s) : merge_value(l, w, s);
    });
}

}  // namespace
}  // namespace merging

const std::map<std::string, FieldMerge>& website_merges() {
    static const std::map<std::string, FieldMerge> merges = {
        {"content", merging::merge_blocks},
        {"root", merging::merge_root},
        {"pages", [](const Json& loaded, const Json& wanted, const Json& stored) {
             return merge_keyed_list(loaded, wanted, stored, merging::page_path, merging::merge_page, merging::with_page_path);
         }},
    };
    return merges;
}

}  // namespace qorva::website
