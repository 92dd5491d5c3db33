/*
 * Turns operations into JSON and back, turns whole proposals into JSON, checks operation lists
 * against a scope and keeps proposals in a mutex-guarded map until their expiry time.
 * operation_from_json looks at the shape of an operation only; blank texts, length limits and the
 * scope are the business of validate_authoring_operation, and store calls neither. Expiry is kept
 * as text in the proposal, so the store reads it again with parse_rfc3339_ms and compares it with
 * now_ms on each purge and each get.
 */
#include "services/authoring/proposals.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/text.hpp"

namespace qorva::authoring {
namespace {

// Both limits are inclusive and are compared with text::scalar_count, not with the byte size: a
// title counted at 120 passes, one at 121 is refused.
constexpr std::size_t kTitleMaxChars = 120;
constexpr std::size_t kSummaryMaxChars = 600;

// These names must stay equal to the ones operation_from_json compares with, or a written
// operation no longer reads back.
const char* type_text(OperationKind kind) {
    switch (kind) {
        case OperationKind::ChapterReplace: return "chapter.replace";
        case OperationKind::OutlineUpdateTitle: return "outline.updateTitle";
        case OperationKind::OutlineUpdateSummary: return "outline.updateSummary";
    }
    // Reached by a value outside the enumerators, such as one made by a cast. text_member falls
    // back to the same kind, so the type and the text member still agree.
    return "chapter.replace";
}

// Names the JSON member that holds the text. Writer and reader both ask here, so a renamed member
// changes on both sides at once.
const char* text_member(OperationKind kind) {
    switch (kind) {
        case OperationKind::ChapterReplace: return "markdown";
        case OperationKind::OutlineUpdateTitle: return "title";
        case OperationKind::OutlineUpdateSummary: return "summary";
    }
    return "markdown";
}

bool blank(std::string_view text) { return trim_white_space(text).empty(); }

// Reads exactly count decimal digits from position at. A non-digit or the end of the text gives
// -1, which no run of digits can produce, so callers can test for it after reading.
int digits(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

Json operation_to_json(const AuthoringOperation& operation) {
    Json out = Json::object();
    out["type"] = type_text(operation.kind);
    out["nodeId"] = operation.node_id;
    out[text_member(operation.kind)] = operation.text;
    return out;
}

// Accepts an empty text or one that is too long; those are refused later by
// validate_authoring_operation. The path is handed to the reader together with the record name.
AuthoringOperation operation_from_json(const Json& value, std::string_view path) {
    const RecordReader reader(value, "AuthoringOperation", std::string(path));
    const std::string type = reader.required<std::string>("type");
    AuthoringOperation operation;
    if (type == "chapter.replace") {
        operation.kind = OperationKind::ChapterReplace;
    } else if (type == "outline.updateTitle") {
        operation.kind = OperationKind::OutlineUpdateTitle;
    } else if (type == "outline.updateSummary") {
        operation.kind = OperationKind::OutlineUpdateSummary;
    } else {
        reader.fail("type", "unknown variant `" + type + "`, expected one of `chapter.replace`, "
                            "`outline.updateTitle`, `outline.updateSummary`");
    }
    operation.node_id = reader.required<std::int64_t>("nodeId");
    // The kind has to be settled before this line, since it decides whether "markdown", "title" or
    // "summary" is required.
    operation.text = reader.required<std::string>(text_member(operation.kind));
    return operation;
}

Json proposal_to_json(const AuthoringProposal& proposal) {
    Json base = Json::object();
    for (const auto& [key, value] : proposal.base_revisions) base[key] = value;
    Json operations = Json::array();
    for (const auto& operation : proposal.operations) operations.push_back(operation_to_json(operation));
    Json out = Json::object();
    out["id"] = proposal.id;
    out["scope"] = proposal.scope;
    out["productId"] = proposal.product_id;
    out["documentId"] = proposal.document_id;
    // The member is written as null when there is no node, so it is present for both scopes.
    out["nodeId"] = proposal.node_id ? Json(*proposal.node_id) : Json(nullptr);
    out["instruction"] = proposal.instruction;
    out["summary"] = proposal.summary;
    out["baseRevisions"] = std::move(base);
    out["operations"] = std::move(operations);
    out["createdAt"] = proposal.created_at;
    out["expiresAt"] = proposal.expires_at;
    return out;
}

// The first operation that does not fit ends the check with an exception; the list itself is never
// changed. Node ids are compared for the "node" scope alone, so a "document" list may name nodes
// that nobody has looked up yet.
void validate_authoring_operation(std::string_view scope, std::optional<std::int64_t> scope_node_id,
                                  const std::vector<AuthoringOperation>& operations) {
    if (operations.empty()) throw bad_request("proposal.invalidOperation");
    if (scope == "node") {
        // The order of the tests matters: the size is checked before operations[0] is read, and
        // scope_node_id before it is dereferenced.
        const bool fits = operations.size() == 1 && scope_node_id &&
                          operations[0].kind == OperationKind::ChapterReplace &&
                          operations[0].node_id == *scope_node_id && !blank(operations[0].text);
        if (!fits) throw bad_request("proposal.invalidOperation");
        return;
    }
    if (scope != "document") throw bad_request("proposal.invalidScope");
    for (const auto& operation : operations) {
        // A blank text fails for every kind, so a title or summary cannot be cleared by a
        // proposal. Chapter markdown has no upper limit here.
        bool fits = !blank(operation.text);
        if (operation.kind == OperationKind::OutlineUpdateTitle) {
            fits = fits && text::scalar_count(operation.text) <= kTitleMaxChars;
        } else if (operation.kind == OperationKind::OutlineUpdateSummary) {
            fits = fits && text::scalar_count(operation.text) <= kSummaryMaxChars;
        }
        if (!fits) throw bad_request("proposal.invalidOperation");
    }
}

// The caller must hold mutex_, which is not recursive and so cannot be locked again here. One
// value of now judges all entries against the same instant.
void ProposalStore::purge_expired_locked(std::int64_t now) {
    for (auto it = proposals_.begin(); it != proposals_.end();) {
        // An expiry text that does not parse counts as expired; otherwise such an entry would
        // never leave the map.
        const auto expires = parse_rfc3339_ms(it->second.expires_at);
        if (!expires || now >= *expires) {
            it = proposals_.erase(it);
        } else {
            ++it;
        }
    }
}

void ProposalStore::store(AuthoringProposal proposal) {
    std::lock_guard lock(mutex_);
    // Nothing sweeps the map in the background: unread expired proposals go
    // whenever a new one arrives, so the store cannot grow without bound.
    purge_expired_locked(now_ms());
    // The key is copied out first, because the proposal that owns it is moved into the map by the
    // next call. An id that is already stored gets the new proposal.
    std::string id = proposal.id;
    proposals_.insert_or_assign(std::move(id), std::move(proposal));
}

std::optional<AuthoringProposal> ProposalStore::get(const std::string& id) {
    std::lock_guard lock(mutex_);
    const auto it = proposals_.find(id);
    if (it == proposals_.end()) return std::nullopt;
    // The same boundary as in the purge: at the exact millisecond of expiry the entry is already
    // gone.
    const auto expires = parse_rfc3339_ms(it->second.expires_at);
    if (expires && now_ms() < *expires) return it->second;
    proposals_.erase(it);
    return std::nullopt;
}

std::optional<std::int64_t> ProposalStore::product_of(const std::string& id) {
    std::lock_guard lock(mutex_);
    const auto it = proposals_.find(id);
    if (it == proposals_.end()) return std::nullopt;
    return it->second.product_id;
}

std::optional<AuthoringProposal> ProposalStore::remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    const auto it = proposals_.find(id);
    if (it == proposals_.end()) return std::nullopt;
    // Moved out before the erase, which destroys the map's own object.
    AuthoringProposal proposal = std::move(it->second);
    proposals_.erase(it);
    return proposal;
}

// Counts expired entries too, as long as no store or get has dropped them.
std::size_t ProposalStore::size() {
    std::lock_guard lock(mutex_);
    return proposals_.size();
}

ProposalStore& proposal_store(const AppState& state) {
    return make_feature_state<ProposalStore>(state);
}

std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)
    if (text.size() < 20) return std::nullopt;
    const int year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    const int hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    // Second 60 is let through for leap seconds and simply rolls over: 23:59:60 gives the same
    // value as 00:00:00 of the next day.
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 60 || text[4] != '-' || text[7] != '-' || text[13] != ':' ||
        text[16] != ':' || (text[10] != 'T' && text[10] != 't' && text[10] != ' ')) {
        return std::nullopt;
    }
    std::size_t at = 19;
    std::int64_t millis = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        const std::size_t start = at;
        // The scale runs 100, 10, 1 and then 0, so digits past the third are read but add nothing:
        // ".5" gives 500 and ".1239" gives 123.
        int scale = 100;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            millis += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == start) return std::nullopt;
    }
    std::int64_t offset_minutes = 0;
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        ++at;
    } else if (at + 6 == text.size() && (text[at] == '+' || text[at] == '-') && text[at + 3] == ':') {
        const int oh = digits(text, at + 1, 2), om = digits(text, at + 4, 2);
        if (oh < 0 || om < 0 || oh > 23 || om > 59) return std::nullopt;
        // The sign is that of the zone, and the offset is subtracted below: 08:00 at +08:00
        // becomes 00:00 UTC.
        offset_minutes = (text[at] == '-' ? -1 : 1) * (oh * 60 + om);
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;
    using namespace std::chrono;
    const year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                              std::chrono::day{static_cast<unsigned>(day)}};
    // The range check above lets day 31 pass in every month; this refuses dates that do not exist,
    // such as 30 February.
    if (!date.ok()) return std::nullopt;
    const auto days_since = sys_days(date).time_since_epoch().count();
    // The day count is widened before it is multiplied, as 32 bits would overflow for dates after
    // January 2038. For 1970-01-02T00:00:00.5+08:00 this is 86400 - 28800 = 57600 seconds, and the
    // result is 57600500.
    const std::int64_t seconds =
        static_cast<std::int64_t>(days_since) * 86400 + hour * 3600 + minute * 60 + second - offset_minutes * 60;
    return seconds * 1000 + millis;
}

std::string utc_ms_text(std::int64_t ms) {
    return utc_time_text(std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)));
}

// Wall clock time, so that it can be compared with parsed expiry texts; setting the system clock
// moves the moment a proposal expires.
std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace qorva::authoring
