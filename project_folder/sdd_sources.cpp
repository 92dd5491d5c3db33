/*
 * Judges project paths by their text alone. Paths are cut at "/" by split_first, and the helpers
 * return views into the caller's text, so that text must live until the result is copied into
 * strings. Detection (classify_spec_path, is_spec_document_path) lower-cases paths first, while
 * grouping (classify_spec_source_path) keeps the case because path segments become group keys and
 * labels. In grouping, a known prefix such as "openspec/" decides before the given SddKind does.
 */
#include "project_folder/sdd_sources.hpp"

#include "core/text.hpp"

namespace qorva {
namespace {

std::string prepare_lower(std::string_view path) { return text::ascii_lower(text::backslashes_to_slashes(path)); }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Text up to the next '/', and what follows it (nullopt when there is no '/').
std::pair<std::string_view, std::optional<std::string_view>> split_first(std::string_view text) {
    // A trailing slash still leaves a rest: "a/" gives {"a", ""}, "a" gives {"a", nullopt}. The
    // loops in first_usable_segment and normalize_spec_path end on nullopt, not on empty text.
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return {text, std::nullopt};
    return {text.substr(0, slash), text.substr(slash + 1)};
}

// First segment that is neither empty nor ".".
std::optional<std::string_view> first_usable_segment(std::string_view text) {
    while (true) {
        auto [segment, rest] = split_first(text);
        if (!segment.empty() && segment != ".") return segment;
        if (!rest) return std::nullopt;
        text = *rest;
    }
}

// Text after the first "/changes/", or after a leading "changes/".
std::optional<std::string_view> after_changes(std::string_view path) {
    constexpr std::string_view kInner = "/changes/";
    constexpr std::string_view kLeading = "changes/";
    // A path that starts with "changes/" has no slash before it, so the leading form needs its own
    // test below.
    const std::size_t at = path.find(kInner);
    if (at != std::string_view::npos) return path.substr(at + kInner.size());
    if (path.starts_with(kLeading)) return path.substr(kLeading.size());
    return std::nullopt;
}

// `id` is a copy, but `rest` points into the parsed path, so a ChangePath must not outlive that
// path's text.
struct ChangePath {
    std::string id;
    std::string_view rest;
};

std::optional<ChangePath> parse_change_path(std::string_view path) {
    const auto tail = after_changes(path);
    if (!tail) return std::nullopt;
    auto [id, rest] = split_first(*tail);
    if (id.empty()) return std::nullopt;
    std::string_view remainder = rest.value_or(std::string_view{});
    // An archived change goes by its own name: "changes/archive/add-login/specs/auth/spec.md"
    // gives id "add-login" and rest "specs/auth/spec.md", the same as without "archive/".
    if (id == "archive") {
        auto [archived, archived_rest] = split_first(remainder);
        if (archived.empty()) return std::nullopt;
        return ChangePath{std::string(archived), archived_rest.value_or(std::string_view{})};
    }
    return ChangePath{std::string(id), remainder};
}

// Unlike parse_change_path this has a result for every input: a bare "archive" becomes a change of
// that name, so a path below the openspec changes folder always ends in a change group.
ChangePath parse_openspec_change_path(std::string_view tail) {
    auto [id, rest] = split_first(tail);
    std::string_view remainder = rest.value_or(std::string_view{});
    if (id == "archive") {
        auto [archived, archived_rest] = split_first(remainder);
        if (archived.empty()) return ChangePath{"archive", {}};
        return ChangePath{std::string(archived), archived_rest.value_or(std::string_view{})};
    }
    return ChangePath{std::string(id), remainder};
}

// The group order rises from the whole baseline (0) through single parts (1) and whole changes (2)
// to plain documents (3).
SpecSourceGroup whole_baseline() {
    return SpecSourceGroup{"baseline", "基线需求", SpecChange::baseline(), std::nullopt, 0, SpecGroupKind::Baseline};
}

SpecSourceGroup baseline_part(std::string name, SpecGroupKind kind) {
    return SpecSourceGroup{"baseline:" + name, name, SpecChange::baseline(), name, 1, kind};
}

SpecSourceGroup change_spec_group(const ChangePath& change) {
    constexpr std::string_view kSpecs = "specs/";
    // In change "add-login", rest "specs/auth/spec.md" gives the key "change:add-login:auth". When
    // no usable segment follows "specs/", control falls through to the group of the whole change.
    if (change.rest.starts_with(kSpecs)) {
        if (auto name = first_usable_segment(change.rest.substr(kSpecs.size()))) {
            std::string capability(*name);
            return SpecSourceGroup{"change:" + change.id + ":" + capability, capability,
                                   SpecChange::change(change.id), capability, 1, SpecGroupKind::Capability};
        }
    }
    return SpecSourceGroup{"change:" + change.id, "变更需求", SpecChange::change(change.id), std::nullopt, 2,
                           SpecGroupKind::Change};
}

SpecSourceGroup openspec_capability(std::string_view rest) {
    return baseline_part(std::string(first_usable_segment(rest).value_or("main")), SpecGroupKind::Capability);
}

std::string superpowers_document_name(std::string_view rest) {
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    const std::size_t slash = rest.rfind('/');
    std::string_view name = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    // The suffix tests are case-sensitive. "plans/login.md" gives "login"; a name that is nothing
    // but a suffix becomes empty and ends as "superpowers".
    if (name.size() > 8 && name.ends_with(".markdown")) {
        name.remove_suffix(9);
    } else if (name.ends_with(".md")) {
        name.remove_suffix(3);
    }
    return name.empty() ? "superpowers" : std::string(name);
}

}  // namespace

std::string_view sdd_kind_word(SddKind kind) {
    // Without a default case a compiler can warn about an enumerator that has no word yet.
    switch (kind) {
        case SddKind::Tarvo: return "tarvo";
        case SddKind::SpecKit: return "speckit";
        case SddKind::OpenSpec: return "openspec";
        case SddKind::Superpowers: return "superpowers";
        case SddKind::Common: break;
    }
    return "common";
}

std::string_view spec_group_kind_word(SpecGroupKind kind) {
    switch (kind) {
        case SpecGroupKind::Baseline: return "baseline";
        case SpecGroupKind::Capability: return "capability";
        case SpecGroupKind::Feature: return "feature";
        case SpecGroupKind::Change: return "change";
        case SpecGroupKind::Document: break;
    }
    return "document";
}

SpecChange SpecChange::baseline() { return SpecChange{"baseline", "基线", 0, false}; }

// A change with the id "baseline" shares its key with the real baseline; `order` and `is_change`
// still tell the two apart.
SpecChange SpecChange::change(std::string id) { return SpecChange{id, id, 1, true}; }

std::optional<SddKind> classify_spec_path(const std::vector<std::string>& paths) {
    bool change_seen = false;
    bool speckit_seen = false;
    bool superpowers_seen = false;
    for (const auto& raw : paths) {
        const std::string path = prepare_lower(raw);
        // This test and the next return at once, so between a Tarvo folder and an OpenSpec path
        // the one earlier in the list wins.
        if (path.starts_with(".tarvo/") || path.starts_with("docs/tarvo/")) return SddKind::Tarvo;
        if (contains(path, "openspec/") || path.starts_with("openspec")) return SddKind::OpenSpec;
        // Must come before the "specs/" test: "docs/superpowers/specs/a.md" contains "specs/" and
        // would otherwise count as Spec Kit. The change test stands before it for the same reason.
        if (path.starts_with("docs/superpowers/")) {
            superpowers_seen = true;
            continue;
        }
        if (is_change_spec_path(path)) {
            change_seen = true;
            continue;
        }
        if (contains(path, ".specify/") || contains(path, "specs/") || contains(path, "spec-kit")) speckit_seen = true;
    }
    // These signs are ranked only after the whole list was read, so the order of the paths does
    // not matter among them.
    if (change_seen) return SddKind::Tarvo;
    if (speckit_seen) return SddKind::SpecKit;
    if (superpowers_seen) return SddKind::Superpowers;
    return std::nullopt;
}

bool is_change_spec_path(std::string_view path) {
    const auto tail = after_changes(path);
    if (!tail) return false;
    auto [id, rest] = split_first(*tail);
    if (id.empty() || !rest) return false;
    std::string_view remainder = *rest;
    // "changes/archive/brief.md" is refused, because "brief.md" is read as the archived id and
    // nothing follows it; "changes/archive/x/brief.md" passes.
    if (id == "archive") {
        auto [archived, archived_rest] = split_first(remainder);
        if (archived.empty() || !archived_rest) return false;
        remainder = *archived_rest;
    }
    return remainder == "brief.md" || (remainder.starts_with("specs/") && remainder.ends_with("/spec.md"));
}

bool is_spec_document_path(std::string_view raw) {
    // Lower-casing here also meets the precondition of is_change_spec_path.
    const std::string path = prepare_lower(raw);
    if (path.starts_with("docs/openspec/") || path.starts_with("openspec/") ||
        path.starts_with("docs/superpowers/specs/") || path.starts_with("docs/superpowers/plans/")) {
        return true;
    }
    return is_change_spec_path(path);
}

SpecSourceGroup classify_spec_source_path(std::string_view raw, SddKind kind) {
    const std::string path = text::backslashes_to_slashes(raw);
    const std::string_view p = path;
    // Tested whatever `kind` says. A file in neither subfolder, such as "openspec/project.md",
    // belongs to the whole baseline.
    for (const std::string_view root : {std::string_view("openspec/"), std::string_view("docs/openspec/")}) {
        if (!p.starts_with(root)) continue;
        const std::string_view inner = p.substr(root.size());
        if (inner.starts_with("changes/")) return change_spec_group(parse_openspec_change_path(inner.substr(8)));
        if (inner.starts_with("specs/")) return openspec_capability(inner.substr(6));
        return whole_baseline();
    }
    // Outside the openspec roots, a "changes/" folder makes change groups only in a Tarvo project.
    if (kind == SddKind::Tarvo) {
        if (auto change = parse_change_path(p)) return change_spec_group(*change);
    }
    constexpr std::string_view kSuperpowers = "docs/superpowers/";
    if (p.starts_with(kSuperpowers)) {
        return baseline_part(superpowers_document_name(p.substr(kSuperpowers.size())), SpecGroupKind::Feature);
    }
    if (p.starts_with("specs/")) {
        return baseline_part(std::string(first_usable_segment(p.substr(6)).value_or("spec")), SpecGroupKind::Feature);
    }
    // Reached when no folder rule matched: "README.md" is baseline for Tarvo and OpenSpec, but a
    // plain document for Common.
    switch (kind) {
        case SddKind::Tarvo:
        case SddKind::OpenSpec: return whole_baseline();
        case SddKind::SpecKit: return baseline_part("spec", SpecGroupKind::Feature);
        case SddKind::Superpowers: return baseline_part("superpowers", SpecGroupKind::Feature);
        case SddKind::Common: break;
    }
    return SpecSourceGroup{"document", "文档", std::nullopt, std::nullopt, 3, SpecGroupKind::Document};
}

std::optional<std::string> normalize_spec_path(std::string_view text) {
    const std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty()) return std::nullopt;
    const std::string path = text::backslashes_to_slashes(trimmed);
    // A colon is refused at any position, which covers drive letters and URL schemes.
    if (path.front() == '/' || path.find(':') != std::string::npos) return std::nullopt;
    std::string out;
    std::string_view rest = path;
    while (true) {
        auto [segment, next] = split_first(rest);
        // Refused, not resolved: even "a/../b" gives nullopt, while "a..b" is an ordinary name.
        if (segment == "..") return std::nullopt;
        // Empty segments vanish as well, so ".\docs//a.md" becomes "docs/a.md".
        if (!segment.empty() && segment != ".") {
            if (!out.empty()) out += '/';
            out += segment;
        }
        if (!next) break;
        rest = *next;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace qorva
