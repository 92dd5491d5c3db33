// Manual recordings: the recorder script installed in the controlled page,
// and the normalisation of the raw events it collects into bounded,
// value-free recorded events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace qorva::exploration {

struct RecordedPoint {
    double x = 0;
    double y = 0;
};

struct RecordedBounds {
    double x = 0, y = 0, width = 0, height = 0;
};

struct RecordedTarget {
    std::string role;
    std::string name;
    std::string id;
    std::string selector;
    std::optional<RecordedBounds> bounds;
};

struct RecordedEvent {
    std::int64_t sequence = 0;
    std::int64_t relative_ms = 0;
    std::string kind = "navigation";
    std::optional<RecordedPoint> point;
    bool fallback = false;
    std::string page_title;
    std::string path = "/";
    std::string dialog_key;
    std::optional<std::string> before_screenshot;
    std::optional<std::string> after_screenshot;
    std::vector<std::string> visible_texts;
    std::optional<std::string> hierarchy_note;
    std::optional<RecordedTarget> target;
};

RecordedEvent normalize_recorded_event(const Json& raw);
std::string normalize_recorded_action_kind(std::string_view text);
std::optional<std::string> safe_relative_screenshot_path(const Json& raw, std::string_view member);
Json recorded_event_to_json(const RecordedEvent& event);
// JSON values with members in ascending name order ("height", "width", "x",
// "y"), numbers as floating point (3 is 3.0), non-finite ones as null;
// empty texts and absent bounds are left out of a target.
Json write_recorded_point(const RecordedPoint& point);
Json write_recorded_bounds(const RecordedBounds& bounds);
Json write_recorded_target(const RecordedTarget& target);

}  // namespace qorva::exploration
