/*
 * Writes an exploration step in two phases and holds the text rules around it. Recording checks
 * the intent, then inserts a running, not yet evaluated row inside a transaction, or returns the
 * step already stored for the same request. Completing takes that step's id, checks the verdict,
 * merges the new metadata into the stored metadata and derives the final status from the verdict.
 * The remaining functions check or tidy texts coming from outside, and sort failure kinds into
 * labels and blocked outcomes.
 */
#include "services/exploration/bridge/intent_steps.hpp"

#include <array>

#include "db/exploration_step.hpp"
#include "db/sqlite.hpp"
#include "core/clock.hpp"
#include "db/with_connection.hpp"
#include "services/exploration/ir/text_rules.hpp"
#include "services/exploration/ir/url.hpp"
#include "core/text.hpp"

namespace qorva::exploration {
namespace {

bool text_contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
    for (const auto needle : needles) {
        if (text.find(needle) != std::string_view::npos) return true;
    }
    return false;
}

// Any failure while serializing surfaces as the service's internal error instead of a raw library
// exception.
std::string compact(const Json& value) {
    try {
        return to_json_text(value);
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
}

// Absent or unparsable text counts as an empty object, so damaged metadata on a stored step does
// not stop that step from being completed.
Json parsed_or_empty_object(const std::optional<std::string>& text) {
    if (!text) return Json::object();
    try {
        return parse_json_strict(*text);
    } catch (const std::exception&) {
        return Json::object();
    }
}

// Deleted steps do not count, so a request whose step was deleted can create a new one. Should
// several live rows share the request, the oldest id wins.
std::optional<std::int64_t> live_step_with_request(db::Connection& connection, std::int64_t session_id,
                                                   const std::string& request_id) {
    db::Statement statement(connection,
                            "SELECT id FROM exploration_step WHERE session_id = ? AND client_request_id = ? AND deleted = 0 "
                            "ORDER BY id LIMIT 1");
    statement.bind_all({session_id, request_id});
    if (!statement.step()) return std::nullopt;
    return statement.column_int64(0);
}

// Deleted rows are counted on purpose of uniqueness: if step 5 was the highest and is deleted, the
// next is still 6. A session without steps starts at 1. The aggregate always yields one row, so
// the result of step() needs no test.
std::int64_t next_sequence(db::Connection& connection, std::int64_t session_id) {
    db::Statement statement(connection, "SELECT COALESCE(MAX(plan_index), 0) FROM exploration_step WHERE session_id = ?");
    statement.bind_all({session_id});
    statement.step();
    return statement.column_int64(0) + 1;
}

}  // namespace

// An intent is one line of 1 to 200 characters, counted after trimming, that does not look like
// code or markup. Lowering the text first makes "YAML" and "Page." match as well. Only the check
// uses the trimmed text; the caller's own text is left as it is.
void validate_intent_text(std::string_view text) {
    const auto t = trimmed(text);
    const auto length = char_count(t);
    if (length < 1 || length > 200 || t.find_first_of("\r\n") != std::string_view::npos ||
        text_contains_any(ascii_lowered(t), {"{", "}", "=>", "await ", "page.", "locator:", "```", "action:", "yaml"})) {
        throw bad_request("exploration.intentInvalid");
    }
}

// Names must match exactly, including case. Everything accepted here must also make sense to
// intent_step_status, which turns it into the stored status.
void validate_assertion_status(std::string_view status) {
    static constexpr std::array<std::string_view, 5> accepted{"passed", "failed", "partial", "inconclusive", "not_evaluated"};
    for (const auto name : accepted) {
        if (status == name) return;
    }
    throw bad_request("exploration.verificationInvalid");
}

void validate_scenario_decision(std::string_view decision) {
    static constexpr std::array<std::string_view, 6> accepted{"pending", "succeeded", "failed",
                                                              "blocked", "needs_user", "cancelled"};
    for (const auto name : accepted) {
        if (decision == name) return;
    }
    throw bad_request("exploration.scenarioDecisionInvalid");
}

// Only a full pass completes a step: "partial" and "inconclusive" end as "failed", just like
// "failed" itself. A step nobody evaluated is "observed", which is neither success nor failure.
std::string intent_step_status(std::string_view verdict) {
    if (verdict == "not_evaluated") return "observed";
    if (verdict == "passed") return "completed";
    return "failed";
}

// Yields nothing when the page is no object, has no text url, or the url is not absolute; callers
// treat that as an unknown path, not as an error.
std::optional<std::string> observation_page_path(const Json& page) {
    if (!page.is_object()) return std::nullopt;
    const auto url = page.find("url");
    if (url == page.end() || !url->is_string()) return std::nullopt;
    const auto parsed = parse_absolute_url(url->get<std::string>());
    if (!parsed) return std::nullopt;
    return parsed->path;
}

// Returns tidied text or nothing, and never throws a request error for unsuitable text as
// validate_intent_text does. Runs of white space, line breaks included, become one space and the
// ends are trimmed. Its list of refused fragments is its own and also covers tool output such as
// "stdout:" and "diff --git".
std::optional<std::string> normalize_intent_text(std::string_view text) {
    // Words are the runs between Unicode white space (a code point that trims away).
    std::string joined;
    std::string word;
    text::Utf8Reader reader(text);
    while (!reader.done()) {
        const auto start = reader.position();
        reader.next();
        // The slice keeps the original bytes of one code point, so multi-byte characters are
        // copied whole.
        const auto piece = text.substr(start, reader.position() - start);
        if (!is_blank(piece)) {
            word += piece;
            continue;
        }
        // A second blank in a row, or a leading one, finds no word to close and so adds no extra
        // space.
        if (word.empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += word;
        word.clear();
    }
    // The last word has no blank after it to close it, so it is added here.
    if (!word.empty()) {
        if (!joined.empty()) joined += ' ';
        joined += word;
    }
    if (joined.empty()) return std::nullopt;
    if (text_contains_any(ascii_lowered(joined), {"{", "}", "=>", "page.", "locator:", "```", "yaml", "stdout:", "stderr:",
                                            "jsonl", "diff --git"})) {
        return std::nullopt;
    }
    // The cut comes after the fragment check, so a refused fragment beyond the limit still rejects
    // the text. It counts code points, not bytes, and cannot split a character.
    return std::string(text::scalar_prefix(joined, 400));
}

// Display label for a failure kind, matched without regard to ASCII case. Unlisted kinds give
// nothing, so the caller can tell that no label exists.
std::optional<std::string> failure_kind_label(const std::optional<std::string>& kind) {
    if (!kind) return std::nullopt;
    const std::string k = ascii_lowered(*kind);
    if (k == "slow") return "响应较慢";
    if (k == "unknown") return "原因待确认";
    if (k == "missing-ui") return "界面未找到";
    if (k == "environment") return "环境限制";
    if (k == "bad-locator") return "元素定位失效";
    if (k == "spec-ambiguous") return "需求不明确";
    if (k == "blocked-external" || k == "blocked_external") return "外部依赖限制";
    return std::nullopt;
}

// Either source is enough. A "blocked" decision counts without a failure kind, and an
// "environment" failure counts even when the decision says something else. The decision must match
// exactly, while the kind ignores ASCII case.
bool is_blocked_outcome(const std::optional<std::string>& failure_kind, const std::optional<std::string>& decision) {
    if (decision && *decision == "blocked") return true;
    if (!failure_kind) return false;
    const std::string k = ascii_lowered(*failure_kind);
    return k == "blocked-external" || k == "blocked_external" || k == "environment";
}

// A shallow merge in which the source wins: {"a":1,"b":{"x":1}} merged with {"b":{"y":2}} gives
// {"a":1,"b":{"y":2}}. If either side is not an object the target stays unchanged.
void merge_json_objects(Json& target, const Json& source) {
    if (!target.is_object() || !source.is_object()) return;
    for (auto it = source.begin(); it != source.end(); ++it) target[it.key()] = it.value();
}

// Returns the id of the new step, or of the live step already holding this request id. A repeat
// changes nothing in that row, even if its other input differs.
std::int64_t record_intent_step(const AppState& state, const IntentStepInput& input) {
    validate_intent_text(input.intent);
    // Everything that can fail on the input is converted before the transaction, so bad input
    // never takes the write lock.
    const std::string metadata = compact(input.metadata);
    const std::optional<std::string> before = input.before_page ? std::optional(compact(*input.before_page)) : std::nullopt;
    const std::optional<std::string> after = input.after_page ? std::optional(compact(*input.after_page)) : std::nullopt;
    const std::optional<std::string> page_path = input.after_page ? observation_page_path(*input.after_page) : std::nullopt;
    return with_connection(state, [&](db::Connection& connection) {
        // Immediate mode takes SQLite's write lock before the lookup. Otherwise two callers could
        // both miss the request id, or read the same highest plan index, before either inserts.
        db::Transaction transaction(connection, db::Transaction::Mode::Immediate);
        if (input.request_id) {
            if (const auto existing = live_step_with_request(connection, input.session_id, *input.request_id)) {
                return *existing;
            }
        }
        const std::string now = utc_now_text();
        db::RowChange<db::ExplorationStepRow> row;
        row.set(&db::ExplorationStepRow::session_id, input.session_id)
            .set(&db::ExplorationStepRow::plan_index, next_sequence(connection, input.session_id))
            .set(&db::ExplorationStepRow::node_id, input.node_id)
            .set(&db::ExplorationStepRow::title, input.intent)
            .set(&db::ExplorationStepRow::status, std::string("running"))
            .set(&db::ExplorationStepRow::attempts, std::int64_t{1})
            .set(&db::ExplorationStepRow::duration_ms, std::optional<std::int64_t>(input.duration_ms))
            .set(&db::ExplorationStepRow::step_kind, std::optional<std::string>(input.step_kind))
            .set(&db::ExplorationStepRow::summary, std::optional<std::string>(input.intent))
            .set(&db::ExplorationStepRow::page_path, page_path)
            .set(&db::ExplorationStepRow::client_request_id, input.request_id)
            .set(&db::ExplorationStepRow::ir_scenario_id, input.ir_scenario_id)
            .set(&db::ExplorationStepRow::ir_step_index, input.ir_step_index)
            .set(&db::ExplorationStepRow::intent_text, std::optional<std::string>(input.intent))
            .set(&db::ExplorationStepRow::expected_outcome, input.expected_outcome)
            .set(&db::ExplorationStepRow::verification, std::optional<std::string>("not_evaluated"))
            .set(&db::ExplorationStepRow::page_before_json, before)
            .set(&db::ExplorationStepRow::page_after_json, after)
            .set(&db::ExplorationStepRow::metadata_json, std::optional<std::string>(metadata))
            .set(&db::ExplorationStepRow::created_at, now)
            .set(&db::ExplorationStepRow::updated_at, now);
        const auto id = std::get<std::int64_t>(db::insert_row(connection, row));
        transaction.commit();
        return id;
    });
}

void complete_intent_step(const AppState& state, const IntentStepCompletion& completion) {
    // The verdict is checked before the database is touched, so an unknown one leaves the step as
    // it was.
    validate_assertion_status(completion.assertion_status);
    const std::optional<std::string> after =
        completion.after_page ? std::optional(compact(*completion.after_page)) : std::nullopt;
    with_connection(state, [&](db::Connection& connection) {
        const auto rows = db::select_rows<db::ExplorationStepRow>(connection, "WHERE id = ? AND deleted = 0",
                                                                  {completion.step_id});
        if (rows.empty()) throw not_found("exploration.stepMissing");
        const auto& stored = rows.front();
        // Metadata from recording survives unless the completion brings the same key.
        Json metadata = parsed_or_empty_object(stored.metadata_json);
        merge_json_objects(metadata, completion.metadata);
        // The earlier path stays when the completion has no after page or its url gives no path.
        std::optional<std::string> page_path = stored.page_path;
        if (completion.after_page) {
            if (auto path = observation_page_path(*completion.after_page)) page_path = std::move(path);
        }
        auto change = db::RowChange<db::ExplorationStepRow>::from_row(stored);
        change.set(&db::ExplorationStepRow::status, intent_step_status(completion.assertion_status))
            .set(&db::ExplorationStepRow::verification, std::optional<std::string>(completion.assertion_status))
            .set(&db::ExplorationStepRow::duration_ms, std::optional<std::int64_t>(completion.duration_ms))
            .set(&db::ExplorationStepRow::result_text, completion.result_text)
            .set(&db::ExplorationStepRow::page_after_json, after)
            .set(&db::ExplorationStepRow::page_path, page_path)
            .set(&db::ExplorationStepRow::metadata_json, std::optional<std::string>(compact(metadata)))
            .set(&db::ExplorationStepRow::updated_at, utc_now_text());
        db::update_row(connection, change);
    });
}

}  // namespace qorva::exploration
