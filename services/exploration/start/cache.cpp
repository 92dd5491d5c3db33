/*
 * Keeps encrypted JSON values per exploration plan and derives from them, together with the
 * product's credential, the list of texts to mask. exploration_cache_operation serves get, put and
 * list under a key prefix taken from the session's plan, so sessions with the same plan id share
 * their entries. exploration_known_secrets decrypts the stored values and collects the texts found
 * under sensitive names. KnownSecretsCache reuses that list while a stamp, made of a write counter
 * and database columns, stays the same; for this the counter must move after each committed put.
 */
#include "services/exploration/start/cache.hpp"

#include <algorithm>
#include <atomic>

#include "db/cache_entry.hpp"
#include "db/product_credential.hpp"
#include "core/channel_log.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/secret.hpp"
#include "db/with_connection.hpp"
#include "services/exploration/ir/text_rules.hpp"

namespace qorva::exploration {
namespace {

constexpr std::string_view kCacheTarget = "qorva::services::exploration::cache";
constexpr std::size_t kValueLimit = 65'536;

// Tests explicit ASCII ranges, so the locale has no influence and bytes of multi-byte UTF-8
// characters are refused. An empty text passes, which is why the callers test for it themselves.
bool only_chars(std::string_view text, std::string_view extra) {
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        extra.find(c) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

bool is_priority(const std::string& key) { return key == "account" || key == "credentials"; }

}  // namespace

// Trims before checking, so the result may differ from the argument and is what callers must use.
// A colon is not allowed, because it separates the parts of a stored key.
std::string validate_plan_id(const std::string& text) {
    const std::string id(trimmed(text));
    if (id.empty() || id.size() > 80 || !only_chars(id, "._-")) throw bad_request("exploration.invalidPlanId");
    return id;
}

// A session without a plan id gets a scope from its own id, such as "legacy-session-42" for
// session 42. The plan id is only trimmed here; it is checked when the cache key is built.
std::string exploration_plan_scope(const db::ExplorationSessionRow& session) {
    if (session.plan_id && !is_blank(*session.plan_id)) return std::string(trimmed(*session.plan_id));
    return "legacy-session-" + std::to_string(session.id);
}

// The closing colon ends the scope: without it the prefix of plan "a" would also match the entries
// of plan "ab".
std::string exploration_plan_cache_key(const std::string& scope) {
    return "exploration:plan:" + validate_plan_id(scope) + ":";
}

// Appends the key unchecked, so it must have passed validate_cache_key. Scope "a" and key
// "account" give "exploration:plan:a:account".
std::string exploration_plan_cache_entry_key(const std::string& scope, const std::string& key) {
    return exploration_plan_cache_key(scope) + key;
}

// Keys may contain colons, unlike plan ids. The stored key stays unambiguous because the scope
// ends at the first colon after it: "exploration:plan:a:b:c" can only be key "b:c" of plan "a".
std::string validate_cache_key(const std::optional<std::string>& key) {
    if (!key || is_blank(*key)) throw bad_request("exploration.cacheKeyMissing");
    const std::string text(trimmed(*key));
    if (text.size() > 80 || !only_chars(text, "._:-")) throw bad_request("exploration.cacheKeyInvalid");
    return text;
}

CacheInput read_cache_input(const Json& value) {
    const RecordReader reader(value, "CacheInput");
    CacheInput input;
    const Json* action = reader.find("action");
    if (action == nullptr) reader.fail("", "missing field `action`");
    std::string spelling;
    // Accepts the action as the plain text "get" or as an object with one null member, {"get":
    // null}. Any other form is a type error.
    if (action->is_string()) {
        spelling = action->get<std::string>();
    } else if (action->is_object() && action->size() == 1 && action->begin().value().is_null()) {
        spelling = action->begin().key();
    } else {
        qorva::detail::throw_type(reader.member_path("action"), *action, "string or map");
    }
    if (spelling == "get") input.action = CacheAction::Get;
    else if (spelling == "put") input.action = CacheAction::Put;
    else if (spelling == "list") input.action = CacheAction::List;
    else reader.fail("action", "unknown variant `" + spelling + "`, expected one of `get`, `put`, `list`");
    input.key = reader.optional<std::string>("key");
    // A JSON null counts as absent, so a put with it fails later for lack of a value. The key is
    // not checked here either, since a list does not need one.
    if (const Json* v = reader.find("value"); v != nullptr && !v->is_null()) input.value = *v;
    return input;
}

// Returns the readable live entries of one scope. An entry that does not decrypt or parse is
// logged and skipped, so it cannot hide the others.
std::vector<PlanCacheEntry> list_plan_cache_entries(db::Connection& connection, const SecretKeyBytes& key,
                                                    const std::string& scope) {
    const std::string prefix = exploration_plan_cache_key(scope);
    std::vector<PlanCacheEntry> entries;
    for (const auto& row : db::select_rows<db::CacheEntryRow>(connection, "WHERE deleted = 0 AND cache_key LIKE ?", {prefix + "%"})) {
        // LIKE ignores ASCII case and reads "_" as any character.
        if (row.cache_key.compare(0, prefix.size(), prefix) != 0) continue;
        std::string plain;
        try {
            plain = decrypt_secret(key, row.value);
        } catch (const std::exception&) {
            logger(kCacheTarget)->warn("skipping undecryptable exploration cache entry code=exploration.cacheEntryDecryptFailed description={}",
                                  message_from_code("exploration.cacheEntryDecryptFailed"));
            continue;
        }
        Json value;
        try {
            value = parse_json_strict(plain);
        } catch (const std::exception&) {
            logger(kCacheTarget)->warn("skipping invalid exploration cache entry code=exploration.cacheEntryInvalid description={}",
                                  message_from_code("exploration.cacheEntryInvalid"));
            continue;
        }
        entries.push_back({row.cache_key.substr(prefix.size()), row.updated_at, std::move(value)});
    }
    // Puts "account" and "credentials" ahead of the rest and sorts by bytes within each group:
    // zeta, credentials, alpha, account becomes account, credentials, alpha, zeta.
    std::stable_sort(entries.begin(), entries.end(), [](const PlanCacheEntry& a, const PlanCacheEntry& b) {
        if (is_priority(a.key) != is_priority(b.key)) return is_priority(a.key);
        return a.key < b.key;
    });
    return entries;
}

// Runs one cache action for a live session. The scope comes from the session row and not from the
// input, so a caller cannot name another plan's entries.
Json exploration_cache_operation(const AppState& state, std::int64_t session_id, const CacheInput& input) {
    Json answer = with_connection(state, [&](db::Connection& connection) -> Json {
        const auto sessions = db::select_rows<db::ExplorationSessionRow>(connection, "WHERE id = ? AND deleted = 0", {session_id});
        if (sessions.empty()) throw not_found("exploration.notFound");
        const std::string scope = exploration_plan_scope(sessions.front());
        Json out = Json::object();
        switch (input.action) {
        case CacheAction::Get: {
            const std::string key = validate_cache_key(input.key);
            const std::string stored_key = exploration_plan_cache_entry_key(scope, key);
            const auto rows = db::select_rows<db::CacheEntryRow>(connection, "WHERE cache_key = ? AND deleted = 0", {stored_key});
            if (rows.empty()) {
                out["found"] = false;
                out["key"] = key;
                return out;
            }
            std::string plain;
            Json value;
            // Decryption and parsing share one error. Unlike a list, which skips a broken entry, a
            // get reports it, because the caller asked for this very key.
            try {
                plain = decrypt_secret(*state.secret_key, rows.front().value);
                value = parse_json_strict(plain);
            } catch (const std::exception&) {
                throw bad_request("exploration.cacheCorrupt");
            }
            out["found"] = true;
            out["key"] = key;
            out["value"] = std::move(value);
            out["updatedAt"] = rows.front().updated_at;
            return out;
        }
        case CacheAction::Put: {
            const std::string key = validate_cache_key(input.key);
            if (!input.value || input.value->is_null()) throw bad_request("exploration.cacheValueMissing");
            const std::string text = to_json_text(*input.value);
            // Measures the serialized text in bytes before encryption, and the limit itself still
            // passes. The quotes of a string count too: 65,534 plain ASCII letters make 65,536
            // bytes and fit.
            if (text.size() > kValueLimit) throw bad_request("exploration.cacheValueTooLarge");
            std::string cipher;
            try {
                cipher = encrypt_secret(*state.secret_key, text);
            } catch (const std::exception& error) {
                throw internal_error_from(error);
            }
            const std::string now = utc_now_text();
            const std::string stored_key = exploration_plan_cache_entry_key(scope, key);
            using R = db::CacheEntryRow;
            // Deleted rows are looked up as well, so a put on a deleted key revives its row by
            // setting deleted to false instead of inserting a second row with the same key.
            const auto rows = db::select_rows<R>(connection, "WHERE cache_key = ?", {stored_key});
            if (!rows.empty()) {
                auto change = db::RowChange<R>::from_row(rows.front());
                change.set(&R::value, cipher)
                    .set(&R::expires_at, std::optional<std::string>())
                    .set(&R::updated_at, now)
                    .set(&R::deleted, false);
                db::update_row(connection, change);
            } else {
                db::RowChange<R> fresh;
                fresh.set(&R::cache_key, stored_key)
                    .set(&R::value, cipher)
                    .set(&R::expires_at, std::optional<std::string>())
                    .set(&R::created_at, now)
                    .set(&R::updated_at, now)
                    .set(&R::deleted, false);
                db::insert_row(connection, fresh);
            }
            out["saved"] = true;
            out["key"] = key;
            out["updatedAt"] = now;
            return out;
        }
        case CacheAction::List: {
            Json entries = Json::array();
            // Only keys and times go into the answer; a value has to be fetched with a get.
            // Entries that cannot be decrypted are missing from the list.
            for (const auto& entry : list_plan_cache_entries(connection, *state.secret_key, scope)) {
                Json item = Json::object();
                item["key"] = entry.key;
                item["updatedAt"] = entry.updated_at;
                entries.push_back(item);
            }
            out["entries"] = entries;
            return out;
        }
        }
        return out;
    });
    // The write is committed: the runs' known secrets are read again.
    if (input.action == CacheAction::Put) note_plan_cache_written();
    return answer;
}

namespace {

// The words of a name: runs of ASCII letters and digits, split where a
// lower-case letter meets a capital ("smsCode"), in lower case.
std::vector<std::string> name_words(std::string_view name) {
    std::vector<std::string> words;
    std::string word;
    char before = 0;
    for (const char c : name) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        const bool capital = c >= 'A' && c <= 'Z';
        // Only a lower-case letter before the capital splits: "smsCode" gives "sms" and "code",
        // but "SMSCode" stays the single word "smscode". A digit does not split either, so "code2"
        // is one word.
        if (!alnum || (capital && before >= 'a' && before <= 'z')) {
            if (!word.empty()) words.push_back(std::move(word));
            // A moved-from string has an unspecified content, so it is emptied before the next
            // word is gathered.
            word.clear();
        }
        if (alnum) word += capital ? static_cast<char>(c + 32) : c;
        before = c;
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

bool is_one_time_code_name(std::string_view name) {
    // A Chinese name runs its words together: a part of it is enough.
    for (const std::string_view han : {"验证码", "动态码", "口令", "校验码"}) {
        if (name.find(han) != std::string_view::npos) return true;
    }
    const auto words = name_words(name);
    constexpr std::string_view kWords[] = {"otp", "code", "pin", "verification"};
    // Whole words are compared, so "pin_value" matches while "pinned" and "barcode" do not.
    for (const auto& word : words) {
        if (std::find(std::begin(kWords), std::end(kWords), word) != std::end(kWords)) return true;
    }
    // The same names written as one word ("onetimecode", "SMSCODE").
    std::string joined;
    // Catches names that name_words could not split, such as "SMSCode", whose only word is
    // "smscode".
    for (const auto& word : words) joined += word;
    constexpr std::string_view kJoined[] = {"onetimecode", "verifycode", "smscode", "pincode", "otpcode", "verificationcode"};
    return std::find(std::begin(kJoined), std::end(kJoined), joined) != std::end(kJoined);
}

// Appends the texts of `value` that sit under a sensitive name (or below
// one), or all of them when `sensitive` is set.
void collect_sensitive_texts(const Json& value, bool sensitive, std::vector<std::string>& out) {
    // Numbers, booleans and nulls add nothing, even under a sensitive name; a code is collected
    // only if it is stored as a string.
    if (value.is_string()) {
        if (sensitive) out.push_back(value.get<std::string>());
    } else if (value.is_object()) {
        for (auto member = value.begin(); member != value.end(); ++member) {
            // Once set, the flag holds for everything below: in {"otp": {"note": "a"}} the text
            // "a" is collected because of "otp", whatever "note" is.
            collect_sensitive_texts(member.value(), sensitive || is_sensitive_cache_name(member.key()), out);
        }
    } else if (value.is_array()) {
        for (const auto& item : value) collect_sensitive_texts(item, sensitive, out);
    }
}

}  // namespace

bool is_sensitive_cache_name(std::string_view name) {
    return is_sensitive_field_name(name) || is_one_time_code_name(name);
}

// Gathers the texts to mask for a session. Standard exceptions are logged and not passed on, so
// the list can be partial or empty, and it may contain duplicates.
std::vector<std::string> exploration_known_secrets(const AppState& state, std::int64_t session_id) {
    std::vector<std::string> secrets;
    if (!state.secret_key) return secrets;
    try {
        with_connection(state, [&](db::Connection& connection) {
            // Deleted sessions are not filtered out, so their secrets can still be masked.
            const auto sessions = db::select_rows<db::ExplorationSessionRow>(connection, "WHERE id = ?", {session_id});
            if (sessions.empty()) return 0;
            const auto& session = sessions.front();
            const auto credentials = db::select_rows<db::ProductCredentialRow>(
                connection, "WHERE deleted = 0 AND product_id = ? LIMIT 1", {session.product_id});
            if (!credentials.empty()) {
                // Has its own handler so that a credential that does not decrypt does not keep the
                // cache entries below from being collected.
                try {
                    secrets.push_back(decrypt_secret(*state.secret_key, credentials.front().secret_cipher));
                } catch (const std::exception&) {
                    logger(kCacheTarget)->warn("the stored credential does not decrypt: it is left out of the masking");
                }
            }
            // A sensitive entry key marks its whole value: the entry "smsCode" holding {"a": "1"}
            // yields "1".
            for (const auto& entry : list_plan_cache_entries(connection, *state.secret_key, exploration_plan_scope(session))) {
                collect_sensitive_texts(entry.value, is_sensitive_cache_name(entry.key), secrets);
            }
            return 0;
        });
    } catch (const std::exception& error) {
        logger(kCacheTarget)->warn("the secrets to mask could not be loaded error={}", error.what());
    }
    // The vector lives outside the try block, so whatever was gathered before a failure is still
    // returned.
    return secrets;
}

namespace {

// The plan cache's writes in this process so far: every write goes through
// exploration_cache_operation (the agent's cache tool), and the count moves
// once a write has been committed.
std::atomic<std::uint64_t>& plan_cache_writes() {
    // A local static is initialised once, on first use and even with several threads, and is then
    // shared by all callers.
    static std::atomic<std::uint64_t> writes{0};
    return writes;
}

}  // namespace

void note_plan_cache_written() { plan_cache_writes().fetch_add(1); }

// Describes the state the secrets depend on without decrypting anything. An empty result means
// there is no key, no such session or a failed read, and the caller must then not rely on a stored
// list.
std::string exploration_known_secrets_stamp(const AppState& state, std::int64_t session_id) {
    if (!state.secret_key) return {};
    // Read before the rows: a write committed while they are read moves it again.
    std::string stamp = std::to_string(plan_cache_writes().load()) + '|';
    try {
        return with_connection(state, [&](db::Connection& connection) {
            // The left join keeps the row of a session without a credential, so that session still
            // gets a stamp. The fixed order makes equal data give equal text, and a replaced
            // cipher changes it.
            auto rows = connection.cached(
                "SELECT s.product_id, COALESCE(s.plan_id, ''), c.id, c.updated_at, c.secret_cipher FROM exploration_session s "
                "LEFT JOIN project_credential c ON c.product_id = s.product_id AND c.deleted = 0 WHERE s.id = ? ORDER BY c.id");
            rows.bind(1, session_id);
            bool found = false;
            while (rows.step()) {
                found = true;
                for (int column = 0; column < 5; ++column) {
                    const std::string text = rows.column_text(column);
                    // The length keeps neighbouring columns apart: "ab" and "c" give "2:ab|1:c|",
                    // while "a" and "bc" give "1:a|2:bc|".
                    stamp += std::to_string(text.size()) + ':' + text + '|';
                }
            }
            // The counter alone already makes the stamp non-empty, so a missing session has to be
            // reported as empty explicitly.
            return found ? stamp : std::string();
        });
    } catch (const std::exception& error) {
        logger(kCacheTarget)->warn("the stamp of the secrets to mask could not be read error={}", error.what());
        return {};
    }
}

// Returns the list to mask, reading it again only when the stamp has changed or is unusable. The
// lock is held throughout, so concurrent callers wait for one reload instead of each starting
// their own.
std::vector<std::string> KnownSecretsCache::current() {
    std::lock_guard lock(mutex_);
    // Taken before the secrets are read. If a put commits in between, the kept stamp is older than
    // the list and the next call reloads; the other order could keep an old list under a new
    // stamp.
    const std::string stamp = exploration_known_secrets_stamp(state_, session_id_);
    // A stamp that cannot be read says nothing: the secrets are read again.
    if (stamp.empty() || !stamp_ || *stamp_ != stamp) {
        secrets_ = exploration_known_secrets(state_, session_id_);
        ++loads_;
        if (stamp.empty()) {
            // Forgets the earlier stamp, so the next call reloads even if it reads the same stamp
            // as before.
            stamp_.reset();
        } else {
            stamp_ = stamp;
        }
    }
    return secrets_;
}

// Counts every reload, including those forced by an empty stamp, whether or not all secrets could
// be read.
std::size_t KnownSecretsCache::loads() const {
    std::lock_guard lock(mutex_);
    return loads_;
}

}  // namespace qorva::exploration
