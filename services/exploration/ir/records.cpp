/*
 * Maps the enumerations of the script and experience records to and from their spellings, using
 * one constant table per enumeration. The parse functions search a table, the spellings functions
 * list its first column, and to_text mostly uses the enumerator's number as the row index. That
 * index ties each table except kStrategies to the declaration order in records.hpp: reordering one
 * without the other changes what is written. Locators have several input spellings per value, so a
 * switch chooses their written form. A ForbiddenTarget is also rendered here as JSON.
 */
#include "services/exploration/ir/records.hpp"

#include <array>
#include <cmath>
#include <utility>

namespace qorva::exploration {
namespace {

// (input spelling, value) in error order; the first entry of a value is not
// necessarily its written spelling, which `to_text` gives.
template <class Enum, std::size_t N>
std::optional<Enum> find_spelling(const std::array<std::pair<std::string_view, Enum>, N>& table,
                                  std::string_view text) {
    // Exact, case-sensitive comparison without trimming: "Click" does not match "click" and yields
    // nullopt.
    for (const auto& [spelling, value] : table) {
        if (spelling == text) return value;
    }
    return std::nullopt;
}

template <class Enum, std::size_t N>
std::vector<std::string_view> spellings_of(const std::array<std::pair<std::string_view, Enum>, N>& table) {
    std::vector<std::string_view> out;
    // The views point at string literals, so they stay valid when the vector is copied or moved.
    for (const auto& entry : table) out.push_back(entry.first);
    return out;
}

using A = IrAction;
// Row n must hold enumerator n. Fill is the third enumerator, value 2, and kActions[2] is "fill".
// The size of 9 must grow with the enumeration, or to_text would index past the end.
constexpr std::array<std::pair<std::string_view, IrAction>, 9> kActions{{
    {"navigate", A::Navigate}, {"click", A::Click}, {"fill", A::Fill}, {"select", A::Select}, {"press", A::Press},
    {"scroll", A::Scroll}, {"wait", A::Wait}, {"assert", A::Assert}, {"function", A::Function}}};

using L = LocatorStrategy;
// Rows and enumerators do not line up here: Ref has value 2 but row 2 is "ai-ref", and TestId has
// value 3 while row 3 is "ai_ref". Indexing by value would write wrong spellings, so this table
// serves only parsing and listing.
constexpr std::array<std::pair<std::string_view, LocatorStrategy>, 20> kStrategies{{
    {"css", L::Css}, {"text", L::Text},
    {"ai-ref", L::Ref}, {"ai_ref", L::Ref}, {"airref", L::Ref}, {"ref", L::Ref},
    {"test-id", L::TestId}, {"testId", L::TestId}, {"test_id", L::TestId}, {"testid", L::TestId},
    {"accessibility-id", L::AccessibilityId}, {"accessibilityId", L::AccessibilityId},
    {"accessibility_id", L::AccessibilityId}, {"accessibilityid", L::AccessibilityId},
    {"id", L::Id},
    {"x-path", L::XPath}, {"xPath", L::XPath}, {"x_path", L::XPath}, {"xpath", L::XPath},
    {"hypium", L::Hypium}}};

using V = IrVerification;
constexpr std::array<std::pair<std::string_view, IrVerification>, 4> kVerifications{{
    {"passed", V::Passed}, {"failed", V::Failed}, {"partial", V::Partial}, {"skipped", V::Skipped}}};

using F = IrFailureKind;
constexpr std::array<std::pair<std::string_view, IrFailureKind>, 7> kFailureKinds{{
    {"slow", F::Slow}, {"missing-ui", F::MissingUi}, {"bad-locator", F::BadLocator},
    {"blocked-external", F::BlockedExternal}, {"spec-ambiguous", F::SpecAmbiguous},
    {"environment", F::Environment}, {"unknown", F::Unknown}}};

constexpr std::array<std::pair<std::string_view, IrDocumentKind>, 3> kDocumentKinds{{
    {"user", IrDocumentKind::User}, {"developer", IrDocumentKind::Developer},
    {"operations", IrDocumentKind::Operations}}};

constexpr std::array<std::pair<std::string_view, IrEvidenceStop>, 3> kStops{{
    {"afterOpen", IrEvidenceStop::AfterOpen}, {"beforeSubmit", IrEvidenceStop::BeforeSubmit},
    {"beforeConfirm", IrEvidenceStop::BeforeConfirm}}};

// Quotes and escapes through the JSON library. The replace handler substitutes U+FFFD for invalid
// UTF-8, where the default handler would throw; other non-ASCII text is kept unescaped.
std::string json_string(std::string_view text) { return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::string_view to_text(IrAction value) { return kActions[static_cast<std::size_t>(value)].first; }

// Each spelling returned here is also a row of kStrategies, which keeps a written locator readable
// by parse_locator_strategy.
std::string_view to_text(LocatorStrategy value) {
    switch (value) {
    case L::Css: return "css";
    case L::Text: return "text";
    case L::Ref: return "ref";
    case L::TestId: return "testId";
    case L::AccessibilityId: return "accessibilityId";
    case L::Id: return "id";
    case L::XPath: return "xPath";
    case L::Hypium: return "hypium";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "css";
}

std::string_view to_text(IrVerification value) { return kVerifications[static_cast<std::size_t>(value)].first; }
std::string_view to_text(IrFailureKind value) { return kFailureKinds[static_cast<std::size_t>(value)].first; }
std::string_view to_text(IrDocumentKind value) { return kDocumentKinds[static_cast<std::size_t>(value)].first; }
std::string_view to_text(IrEvidenceStop value) { return kStops[static_cast<std::size_t>(value)].first; }

std::optional<IrAction> parse_ir_action(std::string_view text) { return find_spelling(kActions, text); }
std::optional<LocatorStrategy> parse_locator_strategy(std::string_view text) { return find_spelling(kStrategies, text); }
std::optional<IrVerification> parse_ir_verification(std::string_view text) { return find_spelling(kVerifications, text); }
std::optional<IrFailureKind> parse_ir_failure_kind(std::string_view text) { return find_spelling(kFailureKinds, text); }
std::optional<IrDocumentKind> parse_ir_document_kind(std::string_view text) { return find_spelling(kDocumentKinds, text); }
std::optional<IrEvidenceStop> parse_ir_evidence_stop(std::string_view text) { return find_spelling(kStops, text); }

// Built on the first call and kept until the program ends, so callers may hold the reference; C++
// makes that first initialisation thread-safe.
const std::vector<std::string_view>& ir_action_spellings() { static const auto all = spellings_of(kActions); return all; }
const std::vector<std::string_view>& locator_strategy_spellings() { static const auto all = spellings_of(kStrategies); return all; }
const std::vector<std::string_view>& ir_verification_spellings() { static const auto all = spellings_of(kVerifications); return all; }
const std::vector<std::string_view>& ir_failure_kind_spellings() { static const auto all = spellings_of(kFailureKinds); return all; }
const std::vector<std::string_view>& ir_document_kind_spellings() { static const auto all = spellings_of(kDocumentKinds); return all; }
const std::vector<std::string_view>& ir_evidence_stop_spellings() { static const auto all = spellings_of(kStops); return all; }

// Concatenated by hand, so the keys come out in this order. Id 7, title a"b and kind page give
// {"id":7,"title":"a\"b","kind":"page"}.
std::string serialize_forbidden_target(const ForbiddenTarget& target) {
    return "{\"id\":" + std::to_string(target.id) + ",\"title\":" + json_string(target.title) +
           ",\"kind\":" + json_string(target.kind) + "}";
}

}  // namespace qorva::exploration
