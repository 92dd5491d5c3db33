// Text rules that read project-relative paths of spec-driven projects: which
// tool wrote the project, which files are spec documents, and to which
// requirement group (baseline or change, capability, feature) a file belongs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorva {

enum class SddKind { Tarvo = 0, SpecKit = 1, OpenSpec = 2, Superpowers = 3, Common = 4 };

// "tarvo", "speckit", "openspec", "superpowers", "common".
std::string_view sdd_kind_word(SddKind kind);

enum class SpecGroupKind { Baseline = 0, Capability = 1, Feature = 2, Change = 3, Document = 4 };

// "baseline", "capability", "feature", "change", "document".
std::string_view spec_group_kind_word(SpecGroupKind kind);

// The baseline, or one change, a spec file belongs to.
struct SpecChange {
    std::string key;
    std::string label;
    std::uint32_t order = 0;
    bool is_change = false;

    static SpecChange baseline();
    static SpecChange change(std::string id);
    // "change" or "baseline".
    std::string_view kind_word() const { return is_change ? "change" : "baseline"; }

    friend bool operator==(const SpecChange&, const SpecChange&) = default;
};

struct SpecSourceGroup {
    std::string key;
    std::string label;
    std::optional<SpecChange> change;
    std::optional<std::string> capability;
    std::uint32_t order = 0;
    SpecGroupKind kind = SpecGroupKind::Document;

    friend bool operator==(const SpecSourceGroup&, const SpecSourceGroup&) = default;
};

// The spec tool that wrote a project, judged from its paths; never Common.
std::optional<SddKind> classify_spec_path(const std::vector<std::string>& paths);

// `path` must already be lower-case with "/" separators.
bool is_change_spec_path(std::string_view path);

bool is_spec_document_path(std::string_view path);

SpecSourceGroup classify_spec_source_path(std::string_view path, SddKind kind);

// A relative path named by an agent or a user in its safe normal form:
// trimmed, "/" separators, no root, no ":", no "..", "." dropped.
std::optional<std::string> normalize_spec_path(std::string_view text);
inline std::optional<std::string> normalize_local_source_path(std::string_view text) {
    return normalize_spec_path(text);
}

}  // namespace qorva
