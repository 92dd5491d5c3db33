/*
 * Works out which spec layout a product follows and which folder a session is confined to, then
 * opens the session. Material paths are normalised and split into parts, and candidate functions
 * turn each path into a folder. A folder is used only if the paths agree on a single one;
 * otherwise the kind's top folder stands in. start_context_session runs these steps in order and
 * stores the session last, so a request that throws earlier leaves nothing in the store.
 */
#include "services/source_sessions/start.hpp"

#include <set>

#include "core/error.hpp"
#include "core/random_uuid.hpp"
#include "services/source_sessions/material_paths.hpp"
#include "services/source_sessions/session.hpp"
#include "services/source_sessions/session_store.hpp"
#include "services/source_sessions/spec_source.hpp"
#include "services/products/records/find_product.hpp"
#include "project_folder/sdd_sources.hpp"
#include "core/text.hpp"

namespace qorva::source_sessions {
namespace {

// Paths that normalize_spec_path rejects are dropped silently, so the result may be shorter than
// the input, or empty.
std::vector<std::string> normalised_paths(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& path : paths) {
        if (auto normalised = normalize_spec_path(path)) out.push_back(std::move(*normalised));
    }
    return out;
}

std::vector<std::string> parts_of(const std::string& path) {
    std::vector<std::string> parts;
    for (const auto part : text::split_keeping_empty(path, "/")) parts.emplace_back(part);
    return parts;
}

// The caller must keep count within parts.size(); the candidate functions ensure this by calling
// has_part_after first.
std::string join_parts(const std::vector<std::string>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += '/';
        out += parts[i];
    }
    return out;
}

// Returns parts.size() when the name is absent. has_part_after answers false for that index, so
// callers need no separate test for a missing folder.
std::size_t first_part(const std::vector<std::string>& parts, std::string_view name) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i] == name) return i;
    }
    return parts.size();
}

bool has_part_after(const std::vector<std::string>& parts, std::size_t at) {
    return at + 1 < parts.size() && !parts[at + 1].empty();
}

// Keeps everything up to the change's own folder: "openspec/changes/add-login/tasks.md" gives
// "openspec/changes/add-login". Archived changes sit one level deeper, so
// "openspec/changes/archive/old/tasks.md" gives "openspec/changes/archive/old", and "archive" with
// nothing after it gives no candidate.
std::optional<std::string> change_candidate(const std::vector<std::string>& parts) {
    const auto at = first_part(parts, "changes");
    if (!has_part_after(parts, at)) return std::nullopt;
    if (parts[at + 1] != "archive") return join_parts(parts, at + 2);
    if (!has_part_after(parts, at + 1)) return std::nullopt;
    return join_parts(parts, at + 3);
}

std::optional<std::string> capability_candidate(const std::vector<std::string>& parts) {
    const auto at = first_part(parts, "specs");
    // The at == 0 test must precede parts[at - 1], which would otherwise wrap around. Only a
    // "specs" folder directly below "openspec" counts, so the one inside a change folder is not
    // taken for a capability.
    if (at == 0 || at >= parts.size() || parts[at - 1] != "openspec" || !has_part_after(parts, at)) {
        return std::nullopt;
    }
    return join_parts(parts, at + 2);
}

std::optional<std::string> named_folder_candidate(const std::vector<std::string>& parts, const std::string& name) {
    const auto at = first_part(parts, name);
    if (!has_part_after(parts, at)) return std::nullopt;
    // Whatever precedes the named folder is left out: "app/specs/001-login/plan.md" gives
    // "specs/001-login".
    return name + "/" + parts[at + 1];
}

// The one distinct candidate of all paths, or nothing for none or several.
template <class Candidate>
std::optional<std::string> single_candidate(const std::vector<std::string>& paths, Candidate candidate) {
    // The set merges repeats, so ten files of one change still yield one candidate, while files
    // from two changes yield two and therefore no answer.
    std::set<std::string> found;
    for (const auto& path : paths) {
        if (auto text = candidate(parts_of(path))) found.insert(std::move(*text));
    }
    if (found.size() != 1) return std::nullopt;
    return *found.begin();
}

}  // namespace

std::optional<SpecSourceKind> detect_spec_source_kind(std::string_view sdd_kind,
                                                      const std::vector<std::string>& material_paths) {
    // The stored word is matched as a lower-cased substring, so "My-OpenSpec" is enough to select
    // OpenSpec. It outranks the paths, which are looked at only when no name matches.
    const std::string kind = text::ascii_lower(sdd_kind);
    if (kind.find("tarvo") != std::string::npos) return SpecSourceKind::Tarvo;
    if (kind.find("openspec") != std::string::npos) return SpecSourceKind::OpenSpec;
    if (kind.find("speckit") != std::string::npos || kind.find("spec-kit") != std::string::npos) {
        return SpecSourceKind::SpecKit;
    }
    if (const auto classified = classify_spec_path(material_paths)) {
        switch (*classified) {
        case SddKind::Tarvo: return SpecSourceKind::Tarvo;
        case SddKind::SpecKit: return SpecSourceKind::SpecKit;
        case SddKind::OpenSpec: return SpecSourceKind::OpenSpec;
        // Any other classified layout has no spec source kind here and goes on to the "features"
        // test below.
        default: break;
        }
    }
    for (const auto& path : normalised_paths(material_paths)) {
        // Two tests are needed to match a whole folder name at the start or deeper down;
        // "myfeatures/a.md" matches neither.
        if (path.starts_with("features/") || path.find("/features/") != std::string::npos) {
            return SpecSourceKind::SpecKit;
        }
    }
    return std::nullopt;
}

std::string default_context_scope(SpecSourceKind kind, const std::vector<std::string>& material_paths) {
    const auto paths = normalised_paths(material_paths);
    const auto named = [](std::string name) {
        return [name = std::move(name)](const std::vector<std::string>& parts) {
            return named_folder_candidate(parts, name);
        };
    };
    std::optional<std::string> scope;
    switch (kind) {
    case SpecSourceKind::Tarvo:
        scope = single_candidate(paths, change_candidate);
        // Also reached when the paths name several changes, not just none. One shared capability
        // can then still narrow the scope before the top folder is used.
        if (!scope) scope = single_candidate(paths, capability_candidate);
        return scope.value_or("docs/tarvo");
    case SpecSourceKind::SpecKit:
        scope = single_candidate(paths, named("specs"));
        if (!scope) scope = single_candidate(paths, named("features"));
        return scope.value_or("specs");
    case SpecSourceKind::OpenSpec:
        scope = single_candidate(paths, change_candidate);
        if (!scope) scope = single_candidate(paths, capability_candidate);
        return scope.value_or("openspec");
    }
    // Each enumerator returns inside the switch, so only a value outside the enumeration gets
    // here.
    return "specs";
}

bool is_allowed_context_scope(std::string_view scope) {
    for (const std::string_view allowed :
         {"specs", "features", "openspec", "docs/openspec", "docs/tarvo", "docs/superpowers"}) {
        // The character after the prefix must be a slash, so "specs/001-login" passes and
        // "specs-old" does not. The size test keeps the index in range. Only text is compared, so
        // the scope has to be normalised beforehand.
        if (scope == allowed || (scope.starts_with(allowed) && scope.size() > allowed.size() &&
                                 scope[allowed.size()] == '/')) {
            return true;
        }
    }
    return false;
}

std::string new_context_session_id() { return "ctx_" + random_hex(16); }

Json start_context_session(const AppState& state, ContextSessionStore& store, std::int64_t product_id,
                           const std::optional<std::string>& scope) {
    const auto product = find_product(state, product_id);
    const bool has_root = product.root_path && !trim_white_space(*product.root_path).empty();
    // Without a root no paths are gathered, and detection rests on the stored kind word alone.
    const auto material = has_root ? requirement_material_paths(state, product) : std::vector<std::string>{};

    Json answer = Json::object();
    const auto kind = detect_spec_source_kind(product.sdd_kind, material);
    // An unrecognised layout is a normal answer with a null session and one gap, not an error. It
    // returns before the scope and root checks, so neither of their errors is raised in this case.
    if (!kind) {
        answer["session"] = nullptr;
        answer["gaps"] = gap_list({{"sdd.noScope", "当前项目未识别到 SpecKit/OpenSpec scope"}});
        return answer;
    }
    std::string session_scope = default_context_scope(*kind, material);
    // A blank scope counts as none given and keeps the derived default.
    if (scope && !trim_white_space(*scope).empty()) {
        const auto normalised = normalize_spec_path(trim_white_space(*scope));
        if (!normalised || !is_allowed_context_scope(*normalised)) throw bad_request("sdd.invalidScope");
        session_scope = *normalised;
    }
    // The session below dereferences root_path, so this check has to stay ahead of it.
    if (!has_root) throw bad_request("project.rootRequired");

    ContextSession session{
        .id = new_context_session_id(),
        .product_id = product.id,
        .source_kind = *kind,
        .scope = std::move(session_scope),
        .project_root = *product.root_path,
        .spec_source = spec_source_for_kind(*kind, *product.root_path),
    };
    // The view must be built before the session is moved into the store.
    answer["session"] = context_session_view(session);
    answer["gaps"] = Json::array();
    store.insert(std::move(session));
    return answer;
}

}  // namespace qorva::source_sessions
