// One page of a list answer: the items, the total over all pages and the
// effective page and page size. The same shape serves every paged route.
#pragma once

#include <cstdint>
#include <vector>

#include "core/json.hpp"

namespace qorva {

namespace detail {
// Outside the class, so that the member to_json does not hide the free ones
// that argument-dependent lookup finds for the item.
template <class Item>
Json paged_item_json(const Item& item) {
    return to_json(item);
}
}  // namespace detail

template <class Item>
struct PagedList {
    std::vector<Item> items;
    std::int64_t total = 0;
    std::uint64_t page = 1;
    std::uint64_t page_size = 20;

    // {"items", "total", "page", "pageSize"}; an item is written by its own
    // to_json member, or by a free to_json found for it.
    Json to_json() const {
        Json list = Json::array();
        for (const auto& item : items) {
            if constexpr (requires { item.to_json(); }) {
                list.push_back(item.to_json());
            } else {
                list.push_back(detail::paged_item_json(item));
            }
        }
        Json out = Json::object();
        out["items"] = std::move(list);
        out["total"] = total;
        out["page"] = page;
        out["pageSize"] = page_size;
        return out;
    }
};

}  // namespace qorva
