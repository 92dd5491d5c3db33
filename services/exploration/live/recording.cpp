/*
 * Turns the loosely typed events of a recorder into bounded records and writes such records back
 * as JSON. Reading never rejects an event for a missing or wrongly typed member: each falls back
 * to a default or stays absent. Texts are trimmed or cut to fixed lengths and coordinates are
 * limited to the range 0 to 1. The small readers at the top are shared by all the normalising
 * steps, so their fallbacks decide what a malformed event becomes.
 */
#include "services/exploration/live/recording.hpp"

#include <cmath>

#include "services/exploration/ir/text_rules.hpp"
#include "services/exploration/ir/url.hpp"
#include "core/text.hpp"

namespace qorva::exploration {
namespace {

// Also gives null for a value that is no object, so callers can pass nested values unchecked. A
// member holding JSON null still counts as present. The pointer refers into the given object and
// is valid only as long as that is.
const Json* member(const Json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(std::string(name));
    return found == object.end() ? nullptr : &*found;
}

// A missing member or one that is not a number gives 0; the text "7" is not converted.
std::int64_t whole_number(const Json& raw, std::string_view name) {
    const Json* value = member(raw, name);
    if (value == nullptr) return 0;
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        return number <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(number) : 0;
    }
    return 0;
}

std::string text_of(const Json* value) { return value && value->is_string() ? value->get<std::string>() : std::string(); }

std::string cut(std::string_view text, std::size_t chars) { return std::string(text::scalar_prefix(text, chars)); }
std::string trimmed_cut(const Json* value, std::size_t chars) { return cut(trimmed(text_of(value)), chars); }

// Limits a coordinate to 0 to 1: 1.7 becomes 1 and -0.2 becomes 0. Without the finite check,
// positive infinity would come out as 1 instead of 0.
double clamp(double value) {
    if (!std::isfinite(value)) return 0;
    return std::min(1.0, std::max(0.0, value));
}

// An absent coordinate stays distinguishable from 0, so a half-given point can be dropped instead
// of landing on an edge.
std::optional<double> number(const Json& object, std::string_view name) {
    const Json* value = member(object, name);
    if (!value || !value->is_number()) return std::nullopt;
    return clamp(value->get<double>());
}

// A path counts only with a leading slash. "cart" is passed over in favour of the path of the url
// member, and "/" remains when that is missing or does not parse.
std::string event_path(const Json& raw) {
    const std::string path = text_of(member(raw, "path"));
    if (!path.empty() && path.front() == '/') return path;
    if (const Json* url = member(raw, "url"); url && url->is_string()) {
        if (const auto parsed = parse_absolute_url(url->get<std::string>())) return parsed->path;
    }
    return "/";
}

// Cutting comes before the duplicate check, so two texts that agree in their first 80 characters
// are kept once. The order of first appearance is preserved, up to 16 texts.
void take_texts(std::vector<std::string>& out, std::string_view piece) {
    if (out.size() >= 16) return;
    std::string text = cut(trimmed(piece), 80);
    if (text.empty()) return;
    for (const auto& existing : out) {
        if (existing == text) return;
    }
    out.push_back(std::move(text));
}

std::vector<std::string> visible_texts(const Json& raw) {
    std::vector<std::string> out;
    if (const Json* list = member(raw, "visibleTexts"); list && list->is_array()) {
        for (const auto& item : *list) {
            if (item.is_string()) take_texts(out, item.get<std::string>());
        }
    }
    // The single text is used only when the list yielded nothing. It is split at bars and line
    // breaks, so "Home | Cart\nHome" gives "Home" and "Cart".
    if (!out.empty()) return out;
    const std::string all = cut(trimmed(text_of(member(raw, "visibleText"))), 800);
    for (const auto piece : text::split_keeping_empty(all, "|\n")) take_texts(out, piece);
    return out;
}

// A target member, once present, is the sole source, even if it is no object; the fields of the
// event itself are not mixed in. The label stands in for the name only when there is no target
// member, no name member and the event is not a fallback. A name that is present but empty still
// blocks the label.
std::optional<RecordedTarget> target_of(const Json& raw, bool fallback) {
    const Json* named = member(raw, "target");
    const Json& source = named ? *named : raw;
    RecordedTarget target;
    target.role = trimmed_cut(member(source, "role"), 40);
    target.id = trimmed_cut(member(source, "id"), 120);
    target.selector = trimmed_cut(member(source, "selector"), 200);
    if (const Json* name = member(source, "name")) {
        target.name = trimmed_cut(name, 120);
    } else if (!named && !fallback) {
        target.name = trimmed_cut(member(raw, "label"), 120);
    }
    if (const Json* bounds = member(source, "bounds"); bounds && bounds->is_object()) {
        const auto x = number(*bounds, "x");
        const auto y = number(*bounds, "y");
        const auto width = number(*bounds, "width");
        const auto height = number(*bounds, "height");
        // Bounds are taken only with all four numbers.
        if (x && y && width && height) target.bounds = RecordedBounds{*x, *y, *width, *height};
    }
    // Nothing identifies an element here, so the event carries no target instead of an empty one.
    if (target.role.empty() && target.name.empty() && target.id.empty() && target.selector.empty() && !target.bounds) {
        return std::nullopt;
    }
    return target;
}

}  // namespace

// The match is exact and case-sensitive: "fill" becomes "input", while "Fill" and any unknown word
// become "navigation".
std::string normalize_recorded_action_kind(std::string_view t) {
    if (t == "tap" || t == "click") return "tap";
    if (t == "key" || t == "keypress") return "key";
    if (t == "input" || t == "fill" || t == "type" || t == "change") return "input";
    if (t == "back") return "back";
    if (t == "check") return "check";
    if (t == "uncheck") return "uncheck";
    if (t == "select" || t == "selectOption") return "select";
    if (t == "scroll" || t == "swipe") return "scroll";
    if (t == "submit") return "submit";
    if (t == "dialog" || t == "dialog_open" || t == "modal" || t == "popup") return "dialog";
    return "navigation";
}

// Accepts only a path that does not start at a root or drive. Both slash kinds separate
// components, so "shots\\..\\a.png" is refused like its forward-slash form. A dot component is
// refused only in front: "./a.png" fails, "shots/./a.png" passes. The accepted path is returned
// unchanged.
std::optional<std::string> safe_relative_screenshot_path(const Json& raw, std::string_view name) {
    const Json* value = member(raw, name);
    if (!value || !value->is_string()) return std::nullopt;
    const std::string path = value->get<std::string>();
    if (path.empty() || path.front() == '/' || path.front() == '\\' || text::starts_with_drive(path)) return std::nullopt;
    bool first = true;
    for (const auto component : text::split_keeping_empty(path, "/\\")) {
        if (component == ".." || (first && component == ".")) return std::nullopt;
        if (!component.empty()) first = false;
    }
    return path;
}

RecordedEvent normalize_recorded_event(const Json& raw) {
    RecordedEvent event;
    // Anything but an object yields the defaults: kind "navigation" and path "/".
    if (!raw.is_object()) return event;
    event.sequence = whole_number(raw, "sequence");
    event.relative_ms = whole_number(raw, "relativeMs");
    // The type member is consulted only when kind is absent; a kind that is not text means
    // "navigation" whatever the type says.
    if (const Json* kind = member(raw, "kind")) {
        event.kind = kind->is_string() ? normalize_recorded_action_kind(kind->get<std::string>()) : "navigation";
    } else if (const Json* type = member(raw, "type"); type && type->is_string()) {
        event.kind = normalize_recorded_action_kind(type->get<std::string>());
    }
    const Json* point_member = member(raw, "point");
    const Json& point_source = point_member ? *point_member : raw;
    const auto x = number(point_source, "x");
    const auto y = number(point_source, "y");
    if (x && y) event.point = RecordedPoint{*x, *y};
    // Only the JSON value true sets the flag; the text "true" does not.
    event.fallback = member(raw, "fallback") && *member(raw, "fallback") == Json(true);
    const Json* title = member(raw, "pageTitle");
    event.page_title = cut(text_of(title ? title : member(raw, "title")), 160);
    event.path = event_path(raw);
    event.dialog_key = trimmed_cut(member(raw, "dialogKey"), 200);
    event.before_screenshot = safe_relative_screenshot_path(raw, "beforeScreenshot");
    event.after_screenshot = safe_relative_screenshot_path(raw, "afterScreenshot");
    event.visible_texts = visible_texts(raw);
    const bool sensitive = member(raw, "sensitive") && *member(raw, "sensitive") == Json(true);
    // For a sensitive field the target is not read, since its name or label could carry field
    // content, and a fixed note replaces any note the event brought.
    if (sensitive) {
        event.hierarchy_note = "敏感输入字段，未记录字段值";
    } else {
        const std::string note = trimmed_cut(member(raw, "hierarchyNote"), 200);
        if (!note.empty()) event.hierarchy_note = note;
        event.target = target_of(raw, event.fallback);
    }
    return event;
}

// Optional members and an empty dialog key are left out, while the page title and visible texts
// are written even when empty, so readers can rely on those being there.
Json recorded_event_to_json(const RecordedEvent& e) {
    Json out = Json::object();
    out["sequence"] = e.sequence;
    out["relativeMs"] = e.relative_ms;
    out["kind"] = e.kind;
    if (e.point) out["point"] = write_recorded_point(*e.point);
    out["fallback"] = e.fallback;
    out["pageTitle"] = e.page_title;
    out["path"] = e.path;
    if (!e.dialog_key.empty()) out["dialogKey"] = e.dialog_key;
    if (e.before_screenshot) out["beforeScreenshot"] = *e.before_screenshot;
    if (e.after_screenshot) out["afterScreenshot"] = *e.after_screenshot;
    out["visibleTexts"] = e.visible_texts;
    if (e.hierarchy_note) out["hierarchyNote"] = *e.hierarchy_note;
    if (e.target) out["target"] = write_recorded_target(*e.target);
    return out;
}

namespace {

// JSON has no notation for NaN or infinity, hence null.
Json number_value(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

}  // namespace

Json write_recorded_point(const RecordedPoint& point) {
    Json out = Json::object();
    out["x"] = number_value(point.x);
    out["y"] = number_value(point.y);
    return out;
}

Json write_recorded_bounds(const RecordedBounds& bounds) {
    Json out = Json::object();
    out["height"] = number_value(bounds.height);
    out["width"] = number_value(bounds.width);
    out["x"] = number_value(bounds.x);
    out["y"] = number_value(bounds.y);
    return out;
}

// A target with nothing set becomes an empty object; normalised events avoid that by having no
// target at all.
Json write_recorded_target(const RecordedTarget& target) {
    Json out = Json::object();
    if (target.bounds) out["bounds"] = write_recorded_bounds(*target.bounds);
    if (!target.id.empty()) out["id"] = target.id;
    if (!target.name.empty()) out["name"] = target.name;
    if (!target.role.empty()) out["role"] = target.role;
    if (!target.selector.empty()) out["selector"] = target.selector;
    return out;
}

}  // namespace qorva::exploration
