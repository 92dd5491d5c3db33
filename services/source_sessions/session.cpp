/*
 * Derives figures and JSON views from a context session: the budget left, the size of a value in
 * characters, the class of a document, and the lists of gaps and coverage. context_session_view
 * puts the smaller views together into one object. Apart from add_session_gap these functions
 * change nothing, and none takes a lock, so the caller must keep the session from changing
 * meanwhile.
 */
#include "services/source_sessions/session.hpp"

#include "core/text.hpp"

namespace qorva::source_sessions {

void add_session_gap(ContextSession& session, const std::string& code, const std::string& message) {
    session.gaps.try_emplace(code, message);
}

std::uint64_t remaining_chars(const ContextSession& session) {
    // The counters are unsigned, so they are compared before subtracting: 8100 used of 8000 gives
    // 0 and not a huge wrapped number.
    return session.used_chars < session.max_chars ? session.max_chars - session.used_chars : 0;
}

std::uint64_t json_char_count(const SortedJson& value) {
    // dump() throws on a string that is not valid UTF-8.
    try {
        return text::scalar_count(value.dump());
    } catch (const SortedJson::exception&) {
        return 0;
    }
}

std::string spec_document_class(std::string_view path) {
    // The shortest endings tested, "spec.md" and "plan.md", have 7 bytes.
    if (path.size() < 7) return "document";
    const std::string lowered = text::ascii_lower(path);
    // "a/changes/b/spec.md" is a "delta" and "a/b/spec.md" a "spec".
    if (lowered.ends_with("spec.md")) return lowered.find("/changes/") != std::string::npos ? "delta" : "spec";
    for (const std::string_view name : {"tasks", "design", "plan", "proposal", "research"}) {
        if (lowered.ends_with(std::string(name) + ".md")) return std::string(name);
    }
    return "document";
}

Json budget_view(const ContextSession& session) {
    Json view = Json::object();
    view["usedChars"] = session.used_chars;
    view["remainingChars"] = remaining_chars(session);
    view["maxChars"] = session.max_chars;
    return view;
}

Json gap_list(const std::map<std::string, std::string>& gaps) {
    Json list = Json::array();
    for (const auto& [code, message] : gaps) {
        Json gap = Json::object();
        gap["key"] = code;
        gap["reason"] = message;
        list.push_back(std::move(gap));
    }
    return list;
}

Json context_session_view(const ContextSession& session) {
    Json view = Json::object();
    view["id"] = session.id;
    view["productId"] = session.product_id;
    view["sourceKind"] = spec_source_kind_name(session.source_kind);
    view["scope"] = session.scope;
    view["budget"] = budget_view(session);
    view["rounds"] = session.rounds;
    view["gaps"] = gap_list(session.gaps);
    Json coverage = Json::array();
    for (const auto& document_class : session.coverage) coverage.push_back(document_class);
    view["coverage"] = std::move(coverage);
    return view;
}

}  // namespace qorva::source_sessions
