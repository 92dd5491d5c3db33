// The exploration script and the experience record: YAML documents built
// from the same steps, scenarios and evidence targets.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/doc_value.hpp"

namespace qorva::exploration {

// Enumerator order is significant: to_text uses the number as an index into kActions in
// records.cpp, so both lists must change together. The same holds for the other enumerations here
// except LocatorStrategy.
enum class IrAction { Navigate, Click, Fill, Select, Press, Scroll, Wait, Assert, Function };
// Several input spellings can map to one strategy, and to_text picks a single one to write:
// "xpath" and "x-path" both parse to XPath, which is written as "xPath".
enum class LocatorStrategy { Css, Text, Ref, TestId, AccessibilityId, Id, XPath, Hypium };
enum class IrVerification { Passed, Failed, Partial, Skipped };
enum class IrFailureKind { Slow, MissingUi, BadLocator, BlockedExternal, SpecAmbiguous, Environment, Unknown };
enum class IrDocumentKind { User, Developer, Operations };
enum class IrEvidenceStop { AfterOpen, BeforeSubmit, BeforeConfirm };

struct IrLocator {
    LocatorStrategy strategy = LocatorStrategy::Css;
    std::string value;
    friend bool operator==(const IrLocator&, const IrLocator&) = default;
};

// For steps whose action is Function, script validation requires this to be present with a
// non-blank scope and name.
struct IrFunctionCall {
    std::string scope;
    std::string name;
    DocValue arguments;  // null when absent
    friend bool operator==(const IrFunctionCall&, const IrFunctionCall&) = default;
};

// Which optional members are required depends on the action: Fill needs a locator and a value,
// Assert a locator and a non-blank expected, Navigate just a non-blank value. The type does not
// enforce this; validate_ir_step in script.cpp does.
struct IrStep {
    IrAction action = IrAction::Navigate;
    std::optional<IrLocator> locator;
    std::optional<std::string> value;
    std::optional<std::string> expected;
    std::optional<IrFunctionCall> function_call;
    std::string description;  // always present; empty when omitted
    std::optional<std::string> source_hint;
    std::optional<IrVerification> verification;
    std::optional<IrFailureKind> failure_kind;
    std::optional<std::string> result;
    friend bool operator==(const IrStep&, const IrStep&) = default;
};

struct IrOwner {
    std::string kind;
    std::string id;
    friend bool operator==(const IrOwner&, const IrOwner&) = default;
};

struct IrEvidenceTarget {
    std::string surface;
    // Turning this off makes at least one note mandatory in a script, since the target would
    // otherwise carry no evidence.
    bool screenshot = true;
    std::vector<std::string> notes;
    std::optional<IrEvidenceStop> stop_at;
    friend bool operator==(const IrEvidenceTarget&, const IrEvidenceTarget&) = default;
};

struct IrScenario {
    std::string scenario_id;
    std::string title;
    IrDocumentKind document_kind = IrDocumentKind::User;
    // Must stay false on the first scenario of a script, which has no predecessor to inherit from.
    bool inherit_previous_state = false;
    std::vector<IrEvidenceTarget> evidence_plan;
    std::vector<IrStep> steps;
    friend bool operator==(const IrScenario&, const IrScenario&) = default;
};

// The defaults are not a valid script: validation wants version 2 and kind "explorationScript", so
// a default-built object has to be filled in first.
struct ExplorationIr {
    std::uint32_t version = 0;
    std::string kind;
    IrOwner owner;
    std::string name;
    // Held only between reading and validation: read_exploration_script moves it into a step with
    // a blank description or drops it, so the script it returns has none here.
    std::optional<std::string> description;
    std::optional<std::string> base_url;
    std::vector<std::string> context_notes;
    std::vector<IrStep> setup;
    std::vector<IrScenario> scenarios;
    std::vector<std::string> uncovered_areas;
    friend bool operator==(const ExplorationIr&, const ExplorationIr&) = default;
};

struct ExperienceSource {
    std::int64_t session_id = 0;
    std::int64_t node_id = 0;
    std::int64_t revision = 0;
    std::string created_at;
    std::string outcome;
    friend bool operator==(const ExperienceSource&, const ExperienceSource&) = default;
};

// Equality covers all members and backs the read-back check of experience_record_to_yaml. A new
// member therefore needs both a writer and a reader, or records that use it fail to be written.
struct ExperienceRecord {
    std::uint32_t version = 2;
    std::string kind = "experienceRecord";
    IrOwner owner;
    std::string name;
    std::optional<std::string> base_url;
    std::vector<IrStep> setup;
    std::vector<IrScenario> scenarios;
    std::vector<std::string> known_gaps;
    ExperienceSource source;
    friend bool operator==(const ExperienceRecord&, const ExperienceRecord&) = default;
};

// A target the exploration must leave alone.
struct ForbiddenTarget {
    std::int64_t id = 0;
    std::string title;
    std::string kind;
    friend bool operator==(const ForbiddenTarget&, const ForbiddenTarget&) = default;
};

// Written spellings; input spellings of each enumeration in error order.
std::string_view to_text(IrAction value);
std::string_view to_text(LocatorStrategy value);
std::string_view to_text(IrVerification value);
std::string_view to_text(IrFailureKind value);
std::string_view to_text(IrDocumentKind value);
std::string_view to_text(IrEvidenceStop value);

// The parse functions return nullopt for text outside the table instead of falling back to a
// default, which leaves the error to the caller.
std::optional<IrAction> parse_ir_action(std::string_view text);
std::optional<LocatorStrategy> parse_locator_strategy(std::string_view text);
std::optional<IrVerification> parse_ir_verification(std::string_view text);
std::optional<IrFailureKind> parse_ir_failure_kind(std::string_view text);
std::optional<IrDocumentKind> parse_ir_document_kind(std::string_view text);
std::optional<IrEvidenceStop> parse_ir_evidence_stop(std::string_view text);

const std::vector<std::string_view>& ir_action_spellings();
const std::vector<std::string_view>& locator_strategy_spellings();
const std::vector<std::string_view>& ir_verification_spellings();
const std::vector<std::string_view>& ir_failure_kind_spellings();
const std::vector<std::string_view>& ir_document_kind_spellings();
const std::vector<std::string_view>& ir_evidence_stop_spellings();

// {"id":…,"title":…,"kind":…}, compact.
std::string serialize_forbidden_target(const ForbiddenTarget& target);

}  // namespace qorva::exploration
