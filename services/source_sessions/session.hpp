// A context session: what one caller has seen of one product's spec scope,
// and the budget its tool answers are charged against. Lives in memory only.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json.hpp"
#include "services/source_sessions/spec_records.hpp"
#include "services/source_sessions/spec_source.hpp"

namespace qorva::source_sessions {

inline constexpr std::uint64_t kContextBudgetChars = 8000;

// One answered range read.
struct ReadRecord {
    std::string path;
    std::string content;
    std::string document_class;
    std::int64_t start_line = 0;  // as requested
    std::int64_t end_line = 0;    // as answered
    bool truncated = false;
};

// A read record plus the file's version stamp at the time of the read.
struct VisitedRange {
    ReadRecord read;
    std::string stamp;
};

struct ContextSession {
    std::string id;
    std::int64_t product_id = 0;
    SpecSourceKind source_kind = SpecSourceKind::Tarvo;
    std::string scope;
    std::string project_root;  // as stored in the product row
    SpecSource spec_source;
    std::uint64_t max_chars = kContextBudgetChars;
    std::uint64_t used_chars = 0;
    std::uint32_t rounds = 0;
    std::vector<std::string> warnings;
    std::map<std::string, std::string> gaps;  // code → first message
    std::set<std::string> coverage;
    std::set<std::string> discovered_paths;
    std::vector<VisitedRange> visited_ranges;
    std::vector<ReadRecord> read_records;
    std::unordered_map<std::string, std::vector<SearchHit>> search_cache;
};

// Keeps the first message of a code.
void add_session_gap(ContextSession& session, const std::string& code, const std::string& message);

// max_chars − used_chars, or 0 once the budget is spent.
std::uint64_t remaining_chars(const ContextSession& session);

// Characters (Unicode scalar values) of the value's compact JSON text; 0 when
// it cannot be written.
std::uint64_t json_char_count(const SortedJson& value);

// "delta", "spec", "tasks", "design", "plan", "proposal", "research" or
// "document", from the path's ending.
std::string spec_document_class(std::string_view path);

// {"usedChars","remainingChars","maxChars"} in that order.
Json budget_view(const ContextSession& session);
// [{"key","reason"}] in code order.
Json gap_list(const std::map<std::string, std::string>& gaps);
// id, productId, sourceKind, scope, budget, rounds, gaps, coverage.
Json context_session_view(const ContextSession& session);

}  // namespace qorva::source_sessions
