// Two editors of one record, each saving from the view it loaded, as two
// tabs of the interface do: a change in another field is kept beside the
// first one; a change of the same field is refused with the record's
// conflict and leaves the first one stored; a save that names no version
// (a caller that loaded none) is written as sent; and of saves sent at once
// from one view, one is stored and the others are told.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http/router.hpp"

namespace qorva::testing {

struct EditedRecord {
    // The record's editable fields and its version, as its view gives them.
    std::function<nlohmann::json()> load_fields;
    std::function<nlohmann::json()> load_version;
    // Sends a save of `fields` with `base` ({"baseUpdatedAt", "baseFields"},
    // or nothing) merged into the body the record's route takes.
    std::function<HttpResponse(const nlohmann::json& fields, const nlohmann::json& base)> save;
    bool whole = true;  // a save sends every field, not only the changed ones
    std::string conflict_code;
};

struct LoadedView {
    nlohmann::json fields;
    nlohmann::json version;
};

inline LoadedView load_view(const EditedRecord& record) { return {record.load_fields(), record.load_version()}; }

// The save an editor that loaded `from` makes when its writer set `changes`.
inline HttpResponse save_from(const EditedRecord& record, const LoadedView& from, const nlohmann::json& changes) {
    nlohmann::json fields = record.whole ? from.fields : nlohmann::json::object();
    nlohmann::json base_fields = nlohmann::json::object();
    for (const auto& [key, value] : changes.items()) {
        fields[key] = value;
        base_fields[key] = from.fields.contains(key) ? from.fields[key] : nlohmann::json(nullptr);
    }
    // As the interface does: a view that had no version yet is saved from the empty one.
    const nlohmann::json version = from.version.is_null() ? nlohmann::json("") : from.version;
    return record.save(fields, {{"baseUpdatedAt", version}, {"baseFields", base_fields}});
}

inline void expect_conflict(const HttpResponse& response, const std::string& code, const std::string& field) {
    EXPECT_EQ(response.status, 409) << response.body;
    const auto body = nlohmann::json::parse(response.body, nullptr, false);
    EXPECT_EQ(body.value("code", ""), code) << response.body;
    if (!field.empty()) {
        EXPECT_EQ(body.value("field", ""), field) << response.body;
    }
}

// `first` and `second` name two fields with a new value each; `other` is a
// third value for `first`.
inline void expect_two_tabs_keep_both(const EditedRecord& record, const std::string& first,
                                      const nlohmann::json& first_value, const std::string& second,
                                      const nlohmann::json& second_value, const nlohmann::json& other) {
    const auto tab_a = load_view(record);
    const auto tab_b = load_view(record);
    const auto saved_a = save_from(record, tab_a, {{first, first_value}});
    ASSERT_EQ(saved_a.status, 200) << saved_a.body;
    const auto saved_b = save_from(record, tab_b, {{second, second_value}});
    ASSERT_EQ(saved_b.status, 200) << saved_b.body;
    auto stored = record.load_fields();
    EXPECT_EQ(stored[first], first_value) << "the first tab's change is kept";
    EXPECT_EQ(stored[second], second_value) << "the second tab's change is stored";

    // A third tab, opened with the other two, changes what the first changed.
    expect_conflict(save_from(record, tab_b, {{first, other}}), record.conflict_code, first);
    stored = record.load_fields();
    EXPECT_EQ(stored[first], first_value) << "a refused save changes nothing";
    EXPECT_EQ(stored[second], second_value);

    // The same change made twice is no conflict.
    EXPECT_EQ(save_from(record, tab_b, {{first, first_value}}).status, 200);

    // A version alone, with no fields to compare, is refused once it is old.
    expect_conflict(record.save(stored, {{"baseUpdatedAt", tab_a.version.is_null() ? nlohmann::json("") : tab_a.version}}),
                    record.conflict_code, "");
    // A caller that loaded no version (a script, an older client) is written as it sends.
    const auto unversioned = record.save(stored, nlohmann::json::object());
    EXPECT_EQ(unversioned.status, 200) << unversioned.body;

    // The current view saves with its version alone.
    const auto current = load_view(record);
    const auto fresh = record.save(record.whole ? current.fields : nlohmann::json{{first, other}},
                                   {{"baseUpdatedAt", current.version}});
    EXPECT_EQ(fresh.status, 200) << fresh.body;
    if (record.whole) {
        EXPECT_EQ(record.load_fields(), current.fields);
    }
}

// Eight saves of one field from one view, sent at once: the check and the
// write are one step, so exactly one is stored.
inline void expect_one_of_simultaneous_saves(const EditedRecord& record, const std::string& field,
                                             const std::function<nlohmann::json(int)>& value_of) {
    const auto from = load_view(record);
    std::vector<int> statuses(8, 0);
    std::vector<std::thread> tabs;
    for (int i = 0; i < static_cast<int>(statuses.size()); ++i) {
        tabs.emplace_back([&, i] { statuses[i] = save_from(record, from, {{field, value_of(i)}}).status; });
    }
    for (auto& tab : tabs) tab.join();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), 7);
    const auto winner = static_cast<int>(std::find(statuses.begin(), statuses.end(), 200) - statuses.begin());
    EXPECT_EQ(record.load_fields()[field], value_of(winner));
}

}  // namespace qorva::testing
