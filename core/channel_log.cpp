#include "core/channel_log.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/text.hpp"

namespace qorva {
namespace {

constexpr std::array<std::string_view, 26> kSensitiveNames = {
    "email",        "phone",         "token",          "apikey",         "cookie",
    "passwd",       "secret",        "idtoken",        "password",       "username",
    "setcookie",    "authtoken",     "accesskey",      "sessionid",      "credential",
    "privatekey",   "credentials",   "accesstoken",    "clientsecret",   "refreshtoken",
    "sessiontoken", "qorvasession",  "authorization",  "pelmorasession", "explorationnotes",
    "environmentcredentials"};

// Lower-case forms; the order decides which key wins at equal starts.
constexpr std::array<std::string_view, 31> kTextKeys = {
    "apikey",        "api_key",        "api-key",           "authorization",     "cookie",     "set-cookie",
    "password",      "passwd",         "secret",            "token",             "accesstoken", "access_token",
    "refreshtoken",  "refresh_token",  "credentials",       "credential",        "explorationnotes",
    "exploration_notes", "email",      "phone",             "username",          "privatekey", "private_key",
    "accesskey",     "access_key",     "sessionid",         "session_id",        "sessiontoken",
    "session_token", "x-qorva-session", "x-pelmora-session"};

constexpr std::string_view kAuthorizationKey = "authorization";

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_quote(char c) { return c == '"' || c == '\''; }

std::size_t skip_white_space(std::string_view text, std::size_t at) {
    while (at < text.size()) {
        const std::size_t length = white_space_length_at(text, at);
        if (length == 0) break;
        at += length;
    }
    return at;
}

// First occurrence of `key` at or after `from` standing on word boundaries:
// no ASCII letter or digit right before or right after it.
std::size_t find_key(std::string_view lower, std::string_view key, std::size_t from) {
    while (from <= lower.size()) {
        const std::size_t at = lower.find(key, from);
        if (at == std::string_view::npos) return at;
        const std::size_t end = at + key.size();
        const bool before_ok = at == 0 || !is_ascii_alnum(lower[at - 1]);
        const bool after_ok = end == lower.size() || !is_ascii_alnum(lower[end]);
        if (before_ok && after_ok) return at;
        from = end;
    }
    return std::string_view::npos;
}

// End of an unquoted value: white space or one of the stop characters.
std::size_t plain_value_end(std::string_view text, std::size_t at, bool authorization) {
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (authorization) {
            if (c == '\n' || c == '\r' || c == ',' || c == ']' || c == '}') break;
        } else if (white_space_length_at(text, at) > 0 || c == '&' || c == ',' || c == ';' || c == ']' || c == '}') {
            break;
        }
    }
    return at;
}

using JsonSerializer = nlohmann::detail::serializer<Json>;

bool is_ascii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Writes `value` as `to_sorted_json_text` would, without the text round trip
// through a second, sorted tree. False (with `out` partly written) when a
// member name is not plain ASCII or names repeat: replacement characters
// could then change their order or merge them, which only the round trip
// gets right.
bool append_sorted_json(std::string& out, JsonSerializer& serializer, const Json& value) {
    if (value.is_object()) {
        std::vector<std::pair<std::string_view, const Json*>> members;
        members.reserve(value.size());
        for (auto member = value.begin(); member != value.end(); ++member) {
            if (!is_ascii(member.key())) return false;
            members.emplace_back(member.key(), &member.value());
        }
        std::sort(members.begin(), members.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        out += '{';
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i > 0) {
                if (members[i].first == members[i - 1].first) return false;
                out += ',';
            }
            const std::string_view name = members[i].first;
            if (std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c != '"' && c != '\\'; })) {
                out += '"';
                out += name;
                out += '"';
            } else {
                serializer.dump(Json(std::string(name)), false, false, 0);
            }
            out += ':';
            if (!append_sorted_json(out, serializer, *members[i].second)) return false;
        }
        out += '}';
        return true;
    }
    if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const Json& element : value) {
            if (!first) out += ',';
            first = false;
            if (!append_sorted_json(out, serializer, element)) return false;
        }
        out += ']';
        return true;
    }
    serializer.dump(value, false, false, 0);
    return true;
}

void append_local_time_with_millis(std::string& out, std::chrono::system_clock::time_point at) {
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() % 1000;
    // Lines come many to a second: the second's text is made once per thread.
    thread_local std::chrono::system_clock::time_point cached_second{std::chrono::system_clock::duration::min()};
    thread_local std::string cached_text;
    const auto second = std::chrono::floor<std::chrono::seconds>(at);
    if (second != cached_second) {
        cached_text = local_time_text(second, "%Y-%m-%d %H:%M:%S");
        cached_second = second;
    }
    const auto shown = millis < 0 ? millis + 1000 : millis;
    out += cached_text;
    out += '.';
    out += static_cast<char>('0' + shown / 100);
    out += static_cast<char>('0' + shown / 10 % 10);
    out += static_cast<char>('0' + shown % 10);
}

std::string local_time_with_millis(std::chrono::system_clock::time_point at) {
    std::string text;
    append_local_time_with_millis(text, at);
    return text;
}

// Text the JSON writer copies between its quotes unchanged, bar '"' and '\\':
// printable ASCII. Anything else (control characters, UTF-8 to check) is
// left to the writer itself.
bool is_plain_text(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E) return false;
    }
    return true;
}

// Where `text` first holds `a` or `b`. std::string_view::find_first_of
// calls memchr over the set once for every byte of the text; on every log
// line that was most of the line's cost.
std::size_t find_either(std::string_view text, char a, char b) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == a || text[i] == b) return i;
    }
    return std::string_view::npos;
}

void append_plain_string(std::string& out, std::string_view text) {
    out += '"';
    for (;;) {
        const std::size_t special = find_either(text, '"', '\\');
        out.append(text.substr(0, special));
        if (special == std::string_view::npos) break;
        out += '\\';
        out += text[special];
        text.remove_prefix(special + 1);
    }
    out += '"';
}

// What one look at a value's bytes tells: whether it is plain text, holds a
// ':' or '=' (redaction may change it) or a '"' or '\\' (to escape).
enum TextTraits : unsigned char { kNotPlain = 1, kPairMark = 2, kEscaped = 4 };

constexpr std::array<unsigned char, 256> kTextTraits = [] {
    std::array<unsigned char, 256> traits{};
    for (int byte = 0; byte < 256; ++byte) {
        if (byte < 0x20 || byte > 0x7E) traits[byte] = kNotPlain;
    }
    traits[':'] = traits['='] = kPairMark;
    traits['"'] = traits['\\'] = kEscaped;
    return traits;
}();

unsigned text_traits(std::string_view text) {
    unsigned traits = 0;
    for (const char c : text) traits |= kTextTraits[static_cast<unsigned char>(c)];
    return traits;
}

bool is_line_member(std::string_view name) {
    return name == "time" || name == "level" || name == "channel" || name == "event";
}

constexpr std::size_t kMaxFlatFields = 16;

// Everything of a flat line but its values, for one channel, event and list
// of names: the members in order with the fixed ones (the line's own four,
// redacted names) already written out. Exchange lines come in two shapes,
// so each thread keeps the few it met last and a line skips the sorting
// and the name checks.
struct LineShape {
    static constexpr int kTime = -1;
    struct Piece {
        std::string before;  // the text up to this value
        int field = kTime;   // index into the fields, or the time
    };
    bool valid = false;
    LogChannel channel = LogChannel::inbound;
    std::string event;
    std::vector<std::string> names;  // as given
    std::vector<Piece> pieces;
    std::string tail;  // after the last value, with the line feed

    bool matches(LogChannel other_channel, std::string_view other_event, std::span<const LogField> fields) const {
        if (!valid || channel != other_channel || event != other_event || names.size() != fields.size()) return false;
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (names[i] != fields[i].name) return false;
        return true;
    }

    // False where only the Json path is sure to match: too many, repeated,
    // reserved or non-plain names, or an event that is not plain text.
    bool build(LogChannel line_channel, std::string_view line_event, std::span<const LogField> fields) {
        valid = false;
        if (fields.size() + 4 > kMaxFlatFields || !is_plain_text(line_event)) return false;
        struct Member {
            std::string_view name;
            int field = kTime;
            std::string_view fixed;  // the value, when it is known already
            bool is_fixed = false;
        };
        std::array<Member, kMaxFlatFields> members;
        std::size_t count = 0;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const std::string_view name = fields[i].name;
            if (!is_plain_text(name) || find_either(name, '"', '\\') != std::string_view::npos ||
                is_line_member(name)) {
                return false;
            }
            const bool sensitive = is_sensitive_field_name(name);
            members[count++] = {name, static_cast<int>(i), sensitive ? kRedactedMarker : std::string_view(), sensitive};
        }
        members[count++] = {"time", kTime, {}, false};
        members[count++] = {"level", kTime, "info", true};
        members[count++] = {"channel", kTime, log_channel_name(line_channel), true};
        members[count++] = {"event", kTime, line_event, true};
        std::sort(members.begin(), members.begin() + static_cast<std::ptrdiff_t>(count),
                  [](const Member& a, const Member& b) { return a.name < b.name; });

        pieces.clear();
        std::string text = "{";
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) {
                if (members[i].name == members[i - 1].name) return false;
                text += ',';
            }
            text += '"';
            text += members[i].name;
            text += "\":";
            if (members[i].is_fixed) {
                append_plain_string(text, members[i].fixed);
            } else {
                pieces.push_back({std::move(text), members[i].field});
                text.clear();
            }
        }
        text += "}\n";
        tail = std::move(text);
        channel = line_channel;
        event.assign(line_event);
        names.assign(fields.size(), std::string());
        for (std::size_t i = 0; i < fields.size(); ++i) names[i].assign(fields[i].name);
        valid = true;
        return true;
    }
};

const LineShape* line_shape(LogChannel channel, std::string_view event, std::span<const LogField> fields) {
    thread_local std::array<LineShape, 4> shapes;
    thread_local std::size_t next = 0;
    for (const LineShape& shape : shapes)
        if (shape.matches(channel, event, fields)) return &shape;
    LineShape& made = shapes[next];
    next = (next + 1) % shapes.size();
    return made.build(channel, event, fields) ? &made : nullptr;
}

// Writes the line `format_channel_line` makes from the object of `fields`,
// straight into `out`. False (with `out` partly written) where only the
// Json path is sure to match: see LineShape::build, and a text that needs
// escapes beyond '"' and '\\'.
bool append_flat_line(std::string& out, LogChannel channel, std::string_view event, std::span<const LogField> fields,
                      std::chrono::system_clock::time_point at) {
    const LineShape* shape = line_shape(channel, event, fields);
    if (shape == nullptr) return false;
    // A value that redaction changes needs room of its own; the rest is
    // written from where it lies.
    thread_local std::string redacted;
    for (const LineShape::Piece& piece : shape->pieces) {
        out += piece.before;
        if (piece.field == LineShape::kTime) {
            out += '"';
            append_local_time_with_millis(out, at);
            out += '"';
            continue;
        }
        const LogField& field = fields[static_cast<std::size_t>(piece.field)];
        if (const auto* text = std::get_if<std::string_view>(&field.value)) {
            std::string_view shown = *text;
            unsigned traits = text_traits(shown);
            // redact_text changes nothing without a ':' or '='.
            if ((traits & kPairMark) != 0) {
                redacted = redact_text(shown);
                shown = redacted;
                traits = text_traits(shown);
            }
            if ((traits & kNotPlain) != 0) return false;
            if ((traits & kEscaped) != 0) {
                append_plain_string(out, shown);
            } else {
                out += '"';
                out += shown;
                out += '"';
            }
        } else if (std::holds_alternative<std::nullptr_t>(field.value)) {
            out += "null";
        } else {
            char digits[24];
            const auto written = std::holds_alternative<std::int64_t>(field.value)
                                     ? std::to_chars(digits, digits + sizeof digits, std::get<std::int64_t>(field.value))
                                     : std::to_chars(digits, digits + sizeof digits, std::get<std::uint64_t>(field.value));
            out.append(digits, written.ptr);
        }
    }
    out += shape->tail;
    return true;
}

}  // namespace

bool is_sensitive_field_name(std::string_view name) {
    // Normalized on the stack: every log line asks this of each member.
    constexpr std::size_t kLongest = std::max_element(kSensitiveNames.begin(), kSensitiveNames.end(),
                                                      [](std::string_view a, std::string_view b) {
                                                          return a.size() < b.size();
                                                      })->size();
    std::array<char, kLongest> normalized;
    std::size_t length = 0;
    for (const char c : name) {
        if (!is_ascii_alnum(c)) continue;
        if (length == kLongest) return false;
        normalized[length++] = ascii_lower(c);
    }
    const std::string_view text(normalized.data(), length);
    return std::find(kSensitiveNames.begin(), kSensitiveNames.end(), text) != kSensitiveNames.end();
}

std::string redact_text(std::string_view text) {
    // The search runs over the original text: a replaced value always ends
    // before a stop character, so nothing after it changes and the search can
    // resume behind it. Each key's next occurrence is cached, which keeps long
    // texts with many pairs linear.
    // Only a key followed by ":" or "=" has a value to replace.
    if (find_either(text, ':', '=') == std::string_view::npos) return std::string(text);
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
    std::array<std::size_t, kTextKeys.size()> next{};
    for (std::size_t k = 0; k < kTextKeys.size(); ++k) next[k] = find_key(lower, kTextKeys[k], 0);

    std::string out;
    std::size_t copied = 0;
    std::size_t position = 0;
    for (;;) {
        // Earliest occurrence; at equal starts the earlier key wins.
        std::size_t best = 0;
        for (std::size_t k = 1; k < kTextKeys.size(); ++k)
            if (next[k] < next[best]) best = k;
        const std::size_t key_start = next[best];
        if (key_start == std::string_view::npos) break;
        const std::size_t key_end = key_start + kTextKeys[best].size();
        position = key_end;

        std::size_t at = key_end;
        while (at < text.size()) {
            const std::size_t space = white_space_length_at(text, at);
            if (space > 0) {
                at += space;
            } else if (is_quote(text[at])) {
                ++at;
            } else {
                break;
            }
        }
        if (at < text.size() && (text[at] == ':' || text[at] == '=')) {
            at = skip_white_space(text, at + 1);
            if (at < text.size()) {
                std::size_t value_start = at;
                std::size_t value_end;
                bool already_redacted = false;
                if (is_quote(text[at])) {
                    value_start = at + 1;
                    value_end = std::min(text.find(text[at], value_start), text.size());
                } else if (text.substr(at).starts_with(kRedactedMarker)) {
                    // Redacting twice must not mangle the marker ("[REDACTED]]").
                    value_end = at + kRedactedMarker.size();
                    already_redacted = true;
                } else {
                    value_end = plain_value_end(text, at, kTextKeys[best] == kAuthorizationKey);
                }
                if (value_end > value_start && !already_redacted) {
                    out.append(text, copied, value_start - copied);
                    out += kRedactedMarker;
                    copied = value_end;
                }
                position = value_end > value_start ? value_end : value_start;
            }
        }
        for (std::size_t k = 0; k < kTextKeys.size(); ++k)
            if (next[k] < position) next[k] = find_key(lower, kTextKeys[k], position);
    }
    out.append(text, copied);
    return out;
}

void redact_json_value(Json& value) {
    if (value.is_string()) {
        value = redact_text(value.get_ref<const std::string&>());
    } else if (value.is_array()) {
        for (Json& element : value) redact_json_value(element);
    } else if (value.is_object()) {
        redact_json_object(value);
    }
}

void redact_json_object(Json& object) {
    for (auto member = object.begin(); member != object.end(); ++member) {
        if (is_sensitive_field_name(member.key())) {
            *member = std::string(kRedactedMarker);
        } else {
            redact_json_value(*member);
        }
    }
}

std::string format_channel_line(LogChannel channel, std::string_view event, Json fields,
                                std::chrono::system_clock::time_point at) {
    Json line = Json::object();
    if (fields.is_object()) {
        line = std::move(fields);
    } else if (!fields.is_null()) {
        line["detail"] = std::move(fields);
    }
    redact_json_object(line);

    std::string level = "info";
    if (const auto found = line.find("level"); found != line.end()) {
        if (found->is_string()) level = found->get<std::string>();
        line.erase(found);
    }
    line["time"] = local_time_with_millis(at);
    line["level"] = std::move(level);
    line["channel"] = log_channel_name(channel);
    line["event"] = event;

    std::string text;
    text.reserve(256);
    JsonSerializer serializer(nlohmann::detail::output_adapter<char, std::string>(text), ' ',
                              Json::error_handler_t::replace);
    if (!append_sorted_json(text, serializer, line)) text = to_sorted_json_text(line);
    text += '\n';
    return text;
}

std::string format_channel_line(LogChannel channel, std::string_view event, std::span<const LogField> fields,
                                std::chrono::system_clock::time_point at) {
    std::string text;
    text.reserve(256);
    if (append_flat_line(text, channel, event, fields, at)) return text;
    return format_channel_line(channel, event, log_fields_json(fields), at);
}

void write_channel_log(LogChannel channel, std::string_view event, std::span<const LogField> fields) {
    ChannelLogState* state = published_channel_log_state();
    if (state == nullptr || !state->is_enabled(channel)) return;
    try {
        const auto now = std::chrono::system_clock::now();
        // Built in a buffer of the thread's own: no allocation per line.
        thread_local std::string line;
        line.clear();
        if (!append_flat_line(line, channel, event, fields, now)) {
            line = format_channel_line(channel, event, log_fields_json(fields), now);
        }
        state->post_line(channel, line);
        if (line.capacity() > 64 * 1024) line = std::string();
    } catch (...) {
        // A line that cannot be built is dropped; the caller is never told.
    }
}

void write_channel_log(LogChannel channel, std::string_view event, Json fields) {
    ChannelLogState* state = published_channel_log_state();
    if (state == nullptr || !state->is_enabled(channel)) return;
    try {
        std::string line = format_channel_line(channel, event, std::move(fields), std::chrono::system_clock::now());
        state->post_line(channel, line);
    } catch (...) {
        // A line that cannot be built is dropped; the caller is never told.
    }
}

}  // namespace qorva
