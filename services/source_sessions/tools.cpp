/*
 * Runs the tools a context session offers. context_session_tool looks the session up, dispatches
 * by tool name and logs the outcome. Listing and searching read their arguments leniently, ask the
 * session's spec source, note the paths they reveal in discovered_paths and pass the result to
 * charge_context_budget, whose return value is the answer. Source errors become failure answers
 * instead of leaving the tool.
 */
#include "services/source_sessions/tools.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>

#include "core/log.hpp"
#include "core/text.hpp"
#include "services/source_sessions/budget.hpp"
#include "services/source_sessions/read_range.hpp"
#include "services/source_sessions/session_store.hpp"
#include "services/source_sessions/tool_answers.hpp"

namespace qorva::source_sessions {
namespace {

constexpr std::string_view kListTool = "list_related_spec_files";
constexpr std::string_view kSearchTool = "search_spec";
constexpr std::string_view kLogTarget = "qorva::services::chapters::context::session";

// Gives null when the arguments are no object or lack the key. A member holding JSON null still
// gives a pointer, so callers also test the type.
const Json* argument(const Json& arguments, const char* key) {
    if (!arguments.is_object()) return nullptr;
    const auto found = arguments.find(key);
    return found == arguments.end() ? nullptr : &*found;
}

// A JSON integer that is not negative, clamped to [1, max]; else `fallback`.
std::uint64_t limit_argument(const Json& arguments, std::uint64_t max, std::uint64_t fallback) {
    const Json* value = argument(arguments, "limit");
    std::uint64_t limit = 0;
    if (value != nullptr && value->is_number_unsigned()) {
        limit = value->get<std::uint64_t>();
    } else if (value != nullptr && value->is_number_integer() && value->get<std::int64_t>() >= 0) {
        limit = static_cast<std::uint64_t>(value->get<std::int64_t>());
    } else {
        return fallback;
    }
    // With a max of 200, a limit of 0 becomes 1 and 500 becomes 200.
    return std::clamp<std::uint64_t>(limit, 1, max);
}

// A text of decimal digits, one leading "+" allowed; anything else is 0.
std::uint64_t cursor_argument(const Json& arguments) {
    const Json* value = argument(arguments, "cursor");
    if (value == nullptr || !value->is_string()) return 0;
    std::string_view digits = value->get_ref<const std::string&>();
    // std::from_chars accepts no plus sign, so it is removed here. Only one is taken off, and
    // "++5" therefore reads as 0.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint64_t cursor = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), cursor);
    // Comparing end with the end of the text rejects "12x", where parsing stops early. A number
    // too large for 64 bits sets error. In each case the cursor falls back to 0, the first page.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return 0;
    return cursor;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    // The comparison subtracts instead of adding, so it cannot itself wrap around.
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

SortedJson list_related_spec_files(ContextSession& session, const Json& arguments) {
    const std::uint64_t cursor = cursor_argument(arguments);
    const std::uint64_t limit = limit_argument(arguments, 200, 100);
    FileCatalog catalog;
    try {
        catalog = session.spec_source.list_files(session.scope);
    } catch (const SpecSourceError& error) {
        return tool_failure_from_source_error(session, kListTool, error);
    }
    // The cursor is a position in this list, and the list is fetched again on each call. Sorting
    // by path makes a position mean the same file from page to page while the catalog stays
    // unchanged.
    std::stable_sort(catalog.files.begin(), catalog.files.end(),
                     [](const CatalogFile& a, const CatalogFile& b) { return a.path < b.path; });
    // The whole catalog counts as discovered, not just the page returned.
    for (const auto& file : catalog.files) session.discovered_paths.insert(file.path);
    if (catalog.files.empty()) add_session_gap(session, "sdd.emptyScope", "CLI 没有返回任何文档");

    const std::uint64_t total = catalog.files.size();
    // A cursor past the end gives an empty page and a null nextCursor. With 250 files, cursor
    // "100" and limit 100, the page holds indexes 100 to 199 and nextCursor is "200"; the next
    // page ends at 249 and has no successor.
    const std::uint64_t start = std::min(cursor, total);
    const std::uint64_t end = std::min(saturating_add(start, limit), total);
    SortedJson page = SortedJson::array();
    for (auto i = start; i < end; ++i) page.push_back(catalog_file_json(catalog.files[i]));
    const bool more = saturating_add(start, limit) < total;

    SortedJson result = SortedJson::object();
    result["scope"] = catalog.scope;
    result["files"] = std::move(page);
    result["total"] = total;
    result["nextCursor"] = more ? SortedJson(std::to_string(start + limit)) : SortedJson(nullptr);
    result["truncated"] = more;
    return charge_context_budget(session, kListTool, std::move(result), {});
}

SortedJson search_spec(ContextSession& session, const Json& arguments) {
    const Json* query_value = argument(arguments, "query");
    // Trimming happens before the cache lookup, so " login " and "login" share one entry. A query
    // that is missing, blank or not a string is refused without asking the source.
    const std::string query = query_value != nullptr && query_value->is_string()
                                  ? std::string(trim_white_space(query_value->get_ref<const std::string&>()))
                                  : std::string();
    if (query.empty()) return build_context_tool_failure(session, kSearchTool, "tool.invalidArguments", "query 不能为空");
    const std::uint64_t limit = limit_argument(arguments, 100, 50);

    std::vector<SearchHit> hits;
    // The limit is not part of the key because the full hit list is cached. Asking again with a
    // larger limit needs no new search.
    if (const auto cached = session.search_cache.find(query); cached != session.search_cache.end()) {
        hits = cached->second;
    } else {
        try {
            hits = session.spec_source.search(session.scope, query);
        } catch (const SpecSourceError& error) {
            return tool_failure_from_source_error(session, kSearchTool, error);
        }
        // Reached only after a successful search, so a failed one is tried again next time. An
        // empty hit list is cached too.
        session.search_cache.emplace(query, hits);
    }
    const std::uint64_t total = hits.size();
    SortedJson page = SortedJson::array();
    for (std::uint64_t i = 0; i < std::min(limit, total); ++i) {
        // Unlike the listing, only hits that fit the limit become discovered paths.
        session.discovered_paths.insert(hits[i].path);
        page.push_back(search_hit_json(hits[i]));
    }
    // Finding nothing is not treated as a failure: it leaves a session warning, and the result is
    // still charged.
    if (hits.empty()) session.warnings.push_back("search_spec(\"" + query + "\") 没有命中");

    SortedJson result = SortedJson::object();
    result["query"] = query;
    result["hits"] = std::move(page);
    result["total"] = total;
    // Search has no cursor. With 80 hits and a limit of 50 the answer reports total 80 and
    // truncated true, and the rest can be had by raising the limit, up to 100.
    result["truncated"] = limit < total;
    return charge_context_budget(session, kSearchTool, std::move(result), {});
}

std::optional<SortedJson> context_session_tool(ContextSessionStore& store, const std::string& session_id,
                                               const std::string& tool, const Json& arguments) {
    return store.with_session(session_id, [&](ContextSession& session) {
        const auto started = std::chrono::steady_clock::now();
        SortedJson answer;
        if (tool == "read_range") {
            answer = read_spec_range(session, arguments);
        } else if (tool == kSearchTool) {
            answer = search_spec(session, arguments);
        } else if (tool == kListTool) {
            answer = list_related_spec_files(session, arguments);
        } else {
            // An unknown tool name gets a regular failure answer with the session's state.
            answer = build_context_tool_failure(session, tool, "tool.unknown", "未知工具：" + tool);
        }
        // Every branch above must leave a boolean "ok" in the answer, or this read throws.
        const bool ok = answer["ok"].get<bool>();
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        // "result" is read only on success and "code" only on failure. Indexing a member that is
        // absent would insert a null into the answer about to be returned.
        logger(kLogTarget)->debug(
            "SDD context tool call session_id={} tool={} result_chars={} duration_ms={} ok={} code={} arguments={}",
            session.id, tool, ok ? json_char_count(answer["result"]) : 0, elapsed.count(), ok,
            ok ? std::string() : answer["code"].get<std::string>(), to_json_text(arguments));
        return answer;
    });
}

}  // namespace qorva::source_sessions
