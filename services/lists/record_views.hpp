// Views of stored or computed records sent in list answers: only the
// members the interface shows, under camelCase names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace qorva {

struct RequirementItemView {
    std::int64_t id = 0;
    std::string title;
    std::string body;
    std::string source_path;
    std::int64_t section_index = 0;
    std::int64_t line_start = 0;
    std::int64_t line_end = 0;
    std::optional<std::string> source_url;
    std::string updated_at;
    // Runs of the file's bytes read as U+FFFD (not of its encoding).
    std::uint64_t replaced = 0;
};

Json to_json(const RequirementItemView& view);

// Copies the shown members of a requirement item; the item is left unchanged.
template <class Item>
RequirementItemView requirement_item_view(const Item& item) {
    RequirementItemView view{item.id,
                             item.title,
                             item.body,
                             item.source_path,
                             static_cast<std::int64_t>(item.section_index),
                             static_cast<std::int64_t>(item.line_start),
                             static_cast<std::int64_t>(item.line_end),
                             item.source_url,
                             item.updated_at};
    if constexpr (requires { item.replaced; }) view.replaced = static_cast<std::uint64_t>(item.replaced);
    return view;
}

struct ExplorationConfigView {
    std::int64_t id = 0;
    std::int64_t product_id = 0;
    std::optional<std::int64_t> node_id;
    std::optional<std::int64_t> document_id;
    std::string name;
    Json config;  // null when the stored text is not one JSON value
    std::string created_at;
    std::string updated_at;
};

Json to_json(const ExplorationConfigView& view);

// The stored configuration text as a JSON value with members sorted by
// name (a repeated name keeps its last value); null when the text is not
// exactly one JSON value or nests deeper than 128 levels.
Json parse_stored_config(std::string_view config_json);

// Takes the row's texts over; config_json is parsed and released.
template <class Row>
ExplorationConfigView exploration_config_view_from_row(Row&& row) {
    ExplorationConfigView view{row.id,
                               row.product_id,
                               row.outline_node_id,
                               row.outline_document_id,
                               std::move(row.name),
                               parse_stored_config(row.config_json),
                               std::move(row.created_at),
                               std::move(row.updated_at)};
    std::string().swap(row.config_json);
    return view;
}

}  // namespace qorva
