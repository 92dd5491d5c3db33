#include "core/secret_index.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <sodium.h>
#include <zxcvbn.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "core/json.hpp"
#include "core/secret_words.hpp"
#include "core/text.hpp"

namespace qorva {
namespace {

constexpr std::uint64_t kBase = 0x100000001b3ULL;
// At most this many leading bytes key a piece: pieces that share so long a
// start are few, so the pieces a key finds are checked at little cost.
constexpr std::size_t kLongestKey = 32;
// A piece at least this long is also told by a bit for its first this many
// bytes: most places a short start comes up hold no longer piece.
constexpr std::size_t kLongStart = 8;
std::string json_escaped(std::string_view text) {
    const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
        return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
    });
    if (plain) return std::string(text);
    try {
        const std::string quoted = Json(std::string(text)).dump();
        return quoted.substr(1, quoted.size() - 2);
    } catch (const std::exception&) {
        return std::string(text);  // not UTF-8: no JSON writer writes it escaped
    }
}

std::uint64_t hash_of(const char* bytes, std::size_t size) {
    std::uint64_t hash = 0;
    for (std::size_t i = 0; i < size; ++i) hash = hash * kBase + static_cast<unsigned char>(bytes[i]);
    return hash;
}

std::size_t slot_index(std::uint64_t hash, std::size_t mask) {
    return static_cast<std::size_t>((hash * 0x9e3779b97f4a7c15ULL) >> 32) & mask;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The byte offsets where the characters of a UTF-8 text begin, and its size.
std::vector<std::size_t> character_starts(std::string_view text) {
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < text.size(); ++at)
        if (!is_continuation(text[at])) starts.push_back(at);
    if (starts.empty() || starts.front() != 0) starts.insert(starts.begin(), 0);
    starts.push_back(text.size());
    return starts;
}

constexpr std::size_t kLongestRun = 64;
// The estimator's cost grows with the square of a text's length; a piece is
// at most kLongestRun characters, and what lies past this many bytes would
// not make it easier to guess.
constexpr std::size_t kLongestEstimated = 256;
// How many bytes of a text one byte of a match form may stand for, its
// separators included (a full-width letter is three bytes of one, and a
// zero-width character between two letters three more).
constexpr std::size_t kWidestSpelling = 6;
// An easy secret this long, not all letters (a card number, a long
// number), is no word a writer writes by chance.
constexpr std::size_t kLongestChanceWord = 12;
// How far before a match the rules look (a cue naming the credential).
constexpr std::size_t kContextBefore = 64;
// A base64 spelling shorter than this could be met by chance in encoded data.
constexpr std::size_t kShortestEncoded = 8;

bool is_letters(std::string_view text) {
    text::Utf8Reader reader(text);
    while (!reader.done()) {
        const char32_t c = reader.next();
        if (!u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return false;
    }
    return true;
}

// A mailbox: a local part, one "@", and a domain with a dot in it.
bool is_email_address(std::string_view text) {
    const auto at = text.find('@');
    if (at == 0 || at == std::string_view::npos || text.find('@', at + 1) != std::string_view::npos) return false;
    const auto domain = text.substr(at + 1);
    if (domain.find('.') == std::string_view::npos || domain.front() == '.' || domain.back() == '.') return false;
    return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

// The bytes before `at` end a JSON escape ("\n", "\\t", "\u00e9"): its
// letter is no part of the word that follows it.
bool escape_ends_at(std::string_view text, std::size_t at) {
    if (at >= 2 && text[at - 2] == '\\' && std::string_view("nrtbf").find(text[at - 1]) != std::string_view::npos) return true;
    if (at < 6 || text[at - 6] != '\\' || text[at - 5] != 'u') return false;
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at - 4), text.begin() + static_cast<std::ptrdiff_t>(at),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// The run reads as `cased` (a match form in its own case). Most runs are
// ASCII without separators, their own form.
bool in_own_case(std::string_view run, std::string_view cased) {
    const bool plain = std::all_of(run.begin(), run.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x80 && !text::is_group_separator(byte);
    });
    if (plain) return run == cased;
    return text::match_text(run, text::MatchCase::Keep) == cased;
}

// The run [first, last) of `text` is a word of its own by Unicode's word
// rules; a JSON escape's letter before it ("\\n") is no part of it.
bool is_whole_word(std::string_view text, std::size_t first, std::size_t last) {
    if (escape_ends_at(text, first)) return text::is_word_run(text, last, last);
    return text::is_word_run(text, first, last);
}

// The kinds of credential, as bits: a cue names one, an easy value may be
// the value of some (its shape tells which).
enum : std::uint8_t { kPassword = 1, kPin = 2, kUsername = 4, kCode = 8 };

// The kinds an easy secret can be the value of, by its shape: a mailbox is
// a login; digits alone may be a PIN, a code, a password or a user id;
// anything with a letter is a password or a username (no PIN or one-time
// code an easy guess is made of letters).
std::uint8_t credential_kinds_of(std::string_view secret, std::string_view folded) {
    if (is_email_address(secret)) return kUsername;
    const bool digits = !folded.empty() && std::all_of(folded.begin(), folded.end(), [](char c) { return c >= '0' && c <= '9'; });
    return digits ? static_cast<std::uint8_t>(kPassword | kPin | kUsername | kCode) : static_cast<std::uint8_t>(kPassword | kUsername);
}

// The words that join a cue to its value, as they end the match form of
// the text before the value (" is", ":", "是"), and the verbs that bind a
// cue named after them ("enter the ", "type your "), the ones that end in
// a blank. One generated list, the file the runner's matcher reads too
// (see core/CMakeLists.txt).
struct CueLinks {
    std::vector<std::string_view> between;
    std::vector<std::string_view> verbs;
};
const CueLinks& cue_links() {
    static const CueLinks links = [] {
        CueLinks made;
        for (const std::string_view link : {QORVA_CUE_LINKS}) (link.ends_with(' ') ? made.verbs : made.between).push_back(link);
        return made;
    }();
    return links;
}

// A word that names a credential of one kind, in the match form the text
// before a value is compared in (folded), as the runner takes it, so a cue
// written with a capital or a Turkish dotless i still names its credential.
// A cue that ends in a link ("sign in as") binds its value by itself.
struct Cue {
    std::string folded;
    std::uint8_t kind = 0;
    bool binds = false;
};
// Only words that name a credential and nothing else are cues: "account",
// "user", "email", "code", "card" or "pass" also label a menu, a
// mailbox, an error or a ticket ("Account info", "Error code 1111",
// "Season pass 2025"), so none of them is one. The password cues are the
// hand list's and the system's translations of the password prompt.
const std::vector<Cue>& credential_cues() {
    static const std::vector<Cue> cues = [] {
        std::vector<Cue> made;
        const auto add = [&made](std::initializer_list<const char*> words, std::uint8_t kind) {
            for (const char* word : words) made.push_back({text::match_text(word), kind, false});
        };
        add({QORVA_PASSWORD_CUES}, kPassword);
        add({QORVA_PIN_CUES}, kPin);
        add({QORVA_USERNAME_CUES}, kUsername);
        add({QORVA_CODE_CUES}, kCode);
        for (auto& cue : made) {
            for (const auto link : cue_links().between)
                if (cue.folded.size() > link.size() && cue.folded.ends_with(link)) cue.binds = true;
        }
        return made;
    }();
    return cues;
}

// The cue found at `at` of `folded` begins a word: at the start, after a
// blank or an ASCII mark, or where the cue or the character before it is
// of a script written without spaces (from U+3000 on, a UTF-8 lead byte
// from 0xE3 on): "您的password", "•用户名". The runner's rule is the same.
bool is_cue_edge(std::string_view folded, std::size_t at) {
    if (at == 0) return true;
    const auto before = static_cast<unsigned char>(folded[at - 1]);
    // The match form joins a group with a digit to a short word after it
    // ("Step 2 User name" reads "step2user name"), so a cue that begins with
    // a letter right after a digit began a word of its own there. The same
    // sign is a token glued in the writer's text ("mode2pin"); its value is
    // still only taken where a link binds it to the cue.
    if (before < 0x80 && std::isdigit(before) != 0) return std::isalpha(static_cast<unsigned char>(folded[at])) != 0;
    if (before < 0x80) return std::isalnum(before) == 0;
    std::size_t lead = at - 1;
    while (lead > 0 && is_continuation(folded[lead])) --lead;
    return static_cast<unsigned char>(folded[at]) >= 0xE3 || static_cast<unsigned char>(folded[lead]) >= 0xE3;
}

// A cue of one of `kinds` ending `folded` at a word's edge.
const Cue* cue_ending(std::string_view folded, std::uint8_t kinds) {
    for (const auto& cue : credential_cues()) {
        if ((cue.kind & kinds) != 0 && folded.ends_with(cue.folded) && is_cue_edge(folded, folded.size() - cue.folded.size()))
            return &cue;
    }
    return nullptr;
}

// Leaves out, from the end of a match form, the marks that neither bind a
// value nor part it from its cue: blanks, quotes, emphasis, brackets.
void strip_marks(std::string& folded) {
    static constexpr std::string_view kMarks = " \"'`*_([{<>-,\\";
    static constexpr std::string_view kWide[] = {"“", "”", "「", "」", "『", "』", "‘", "’", "«", "»"};
    for (;;) {
        if (!folded.empty() && kMarks.find(folded.back()) != std::string_view::npos) {
            folded.pop_back();
            continue;
        }
        const auto wide = std::find_if(std::begin(kWide), std::end(kWide), [&](std::string_view mark) { return folded.ends_with(mark); });
        if (wide == std::end(kWide)) return;
        folded.resize(folded.size() - wide->size());
    }
}

// The raw text around a value, read mark by mark: blanks and emphasis
// ("**", "`", a JSON escape of a tab) are soft; a quote (with the
// backslashes that escape it in a JSON text) may bind; a line break, a JSON
// escape of one or a zero-width space (between the pieces of a screen read
// together) parts a label from the value beside it.
constexpr std::string_view kQuotes[] = {"\"", "'", "“", "”", "‘", "’", "«", "»", "「", "」", "『", "』"};
bool is_soft(char c) { return c == ' ' || c == '\t' || c == '*' || c == '_' || c == '`'; }
std::size_t quote_before(std::string_view text, std::size_t at) {
    for (const auto quote : kQuotes) {
        if (text.substr(0, at).ends_with(quote)) {
            std::size_t width = quote.size();
            while (at > width && text[at - width - 1] == '\\') ++width;
            return width;
        }
    }
    return 0;
}
std::size_t quote_after(std::string_view text, std::size_t at) {
    std::size_t width = 0;
    while (at + width < text.size() && text[at + width] == '\\') ++width;
    for (const auto quote : kQuotes)
        if (text.substr(at + width).starts_with(quote)) return width + quote.size();
    return 0;
}
std::size_t soft_before(std::string_view text, std::size_t at) {
    std::size_t width = 0;
    for (;;) {
        if (at > width && is_soft(text[at - width - 1])) {
            ++width;
        } else if (at >= width + 2 && text[at - width - 1] == 't' && text[at - width - 2] == '\\') {
            width += 2;
        } else {
            return width;
        }
    }
}
std::size_t break_before(std::string_view text, std::size_t at) {
    if (at == 0) return 0;
    if (text[at - 1] == '\n' || text[at - 1] == '\r') return 1;
    if (text.substr(0, at).ends_with("\u200b")) return 3;
    if (at >= 2 && (text[at - 1] == 'n' || text[at - 1] == 'r') && text[at - 2] == '\\') {
        std::size_t width = 2;
        while (at > width && text[at - width - 1] == '\\') ++width;
        return width;
    }
    return 0;
}

// Nothing but soft marks and quotes from `at` to the end of the value's
// line or piece (a line break, its JSON escape, a zero-width space, the
// quote that ends a JSON string or a node's name, or the end).
bool fills_to_end(std::string_view text, std::size_t at) {
    while (at < text.size() && (is_soft(text[at]) || text[at] == '\\')) {
        if (text[at] == '\\' && at + 1 < text.size() && std::string_view("nr\"").find(text[at + 1]) != std::string_view::npos) break;
        at += text[at] == '\\' && at + 1 < text.size() && text[at + 1] == 't' ? 2 : 1;  // a JSON escape of a tab
    }
    if (at >= text.size() || text[at] == '\n' || text[at] == '\r' || quote_after(text, at) > 0) return true;
    if (text.substr(at).starts_with("\u200b")) return true;
    return text[at] == '\\' && at + 1 < text.size() && (text[at + 1] == 'n' || text[at + 1] == 'r');
}

// A snapshot line's node ("- text: ", "- button [ref=e3]: ", "- heading \""),
// before a label of its own.
std::size_t node_prefix(std::string_view line) {
    std::size_t at = 0;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (!line.substr(at).starts_with("- ")) return 0;
    at += 2;
    const std::size_t role = at;
    while (at < line.size() && (std::isalnum(static_cast<unsigned char>(line[at])) != 0 || line[at] == '-' || line[at] == '_')) ++at;
    if (at == role) return 0;
    while (line.substr(at).starts_with(" [")) {
        const auto close = line.find(']', at);
        if (close == std::string_view::npos) return 0;
        at = close + 1;
    }
    if (line.substr(at).starts_with(": ")) return at + 2;
    if (line.substr(at) == ":") return at + 1;  // its blank left out already
    if (line.substr(at).starts_with(" \"")) return at + 2;
    return 0;
}

// The label that ends at `end` of `text` is the whole of its line or piece
// (after a snapshot's node): a cue of `kinds`, with a link or alone.
bool is_label_alone(std::string_view text, std::size_t end, std::uint8_t kinds) {
    for (;;) {
        end -= soft_before(text, end);
        const std::size_t quote = quote_before(text, end);
        if (quote == 0) break;
        end -= quote;
    }
    // The line begins after a break, or after the quote that opens a JSON
    // string (an apostrophe is a word's: "nom d'utilisateur").
    std::size_t start = end;
    while (start > 0 && break_before(text, start) == 0 && text[start - 1] != '"') --start;
    while (start < end && is_continuation(text[start])) ++start;
    std::string_view line = text.substr(start, end - start);
    line.remove_prefix(node_prefix(line));
    std::string label = text::match_text(line);
    strip_marks(label);
    const Cue* cue = cue_ending(label, kinds);
    if (cue == nullptr) {
        for (const auto link : cue_links().between) {
            if (!label.ends_with(link)) continue;
            label.resize(label.size() - link.size());
            strip_marks(label);
            break;
        }
        cue = cue_ending(label, kinds);
    }
    if (cue == nullptr) return false;
    std::string lead = label.substr(0, label.size() - cue->folded.size());
    strip_marks(lead);
    return lead.empty();
}

// The value fills three pieces or more read together, each wholly its own
// (a code shown a character a box): no writer's text is laid out a few
// characters a view, so the layout is the credential's place.
bool is_code_in_boxes(std::string_view text, std::size_t first, std::size_t last) {
    std::size_t pieces = 1;
    for (auto at = text.find("\u200b", first); at != std::string_view::npos && at < last; at = text.find("\u200b", at + 1)) ++pieces;
    if (pieces < 3) return false;
    const std::size_t start = first - soft_before(text, first);
    return (start == 0 || break_before(text, start) > 0) && fills_to_end(text, last);
}

// The JSON string that begins after `at` of `text` is the member "value"
// of its object ({"value":"…"}, escaped once or twice): a field's value in
// a runner's answer, or what an agent's action typed into one. The field
// is the credential's place, as the runner's reading of a text field's
// whole value has it.
bool is_value_member(std::string_view text, std::size_t at) {
    const auto skip_blanks = [&text](std::size_t& to) {
        while (to > 0 && (text[to - 1] == ' ' || text[to - 1] == '\t')) --to;
    };
    const auto skip_quote = [&text](std::size_t& to) {
        if (to == 0 || text[to - 1] != '"') return false;
        --to;
        while (to > 0 && text[to - 1] == '\\') --to;
        return true;
    };
    skip_blanks(at);
    if (at == 0 || text[at - 1] != ':') return false;
    --at;
    skip_blanks(at);
    if (!skip_quote(at) || !text.substr(0, at).ends_with("value")) return false;
    at -= 5;
    return skip_quote(at);
}

// The easy value at [first, last) of `text` stands as the value of a
// credential of one of `kinds`. The sign read is a cue of its own kind
// right before it, bound to it: by a link (": ", " is ", "是", "="), by
// quotes around the value, by a verb before the cue ("enter the PIN
// 2025"), by the cue itself ("signed in as admin"), or as a label beside
// it (a line or a piece of a screen of its own, the value filling the
// next). What that sign can also mean: a cue word followed by an ordinary
// word ("the password reset", "パスワード2025年版"): without a binding
// mark, or across a line break with more than the value on its line, the
// word stays the writer's.
bool bound_to_cue(std::string_view text, std::size_t first, std::size_t last, std::uint8_t kinds, bool past_node) {
    std::size_t at = first;
    at -= soft_before(text, at);
    bool quoted = false;
    if (const std::size_t quote = quote_before(text, at); quote > 0) {
        std::size_t after = last;
        while (after < text.size() && is_soft(text[after])) ++after;
        if (quote_after(text, after) > 0) {
            quoted = true;
            at -= quote;
            if (text[at + quote - 1] == '"' && is_value_member(text, at)) return true;
        }
    }
    bool broke = false;
    for (;;) {
        at -= soft_before(text, at);
        const std::size_t line_break = break_before(text, at);
        if (line_break == 0) {
            // A snapshot's node before the value ("- text: letmein") is no
            // text of its line: the value is the node's.
            std::size_t line = at;
            while (line > 0 && at - line < kContextBefore && break_before(text, line) == 0) --line;
            if (!past_node || line == at || node_prefix(text.substr(line, at - line)) != at - line) break;
            past_node = false;
            at = line;
            continue;
        }
        broke = true;
        at -= line_break;
    }
    // Across a break, the value is the whole of its line or piece.
    if (broke && !fills_to_end(text, last)) return false;
    std::size_t begin = at > kContextBefore ? at - kContextBefore : 0;
    while (begin > 0 && is_continuation(text[begin])) --begin;
    std::string before = text::match_text(text.substr(begin, at - begin));
    strip_marks(before);
    if (const Cue* cue = cue_ending(before, kinds); cue != nullptr && cue->binds) return true;
    bool linked = false;
    for (const auto link : cue_links().between) {
        if (!before.ends_with(link)) continue;
        before.resize(before.size() - link.size());
        strip_marks(before);
        linked = true;
        break;
    }
    const Cue* cue = cue_ending(before, kinds);
    if (cue == nullptr) return false;
    if (linked || quoted) return true;
    const std::string_view lead = std::string_view(before).substr(0, before.size() - cue->folded.size());
    for (const auto verb : cue_links().verbs) {
        if (lead.ends_with(verb) && is_cue_edge(lead, lead.size() - verb.size())) return true;
    }
    return broke && is_label_alone(text, at, kinds);
}
bool stands_as_value(std::string_view text, std::size_t first, std::size_t last, std::uint8_t kinds) {
    // A list item's or a node's own words first ("- Password: letmein"),
    // then the node's value beside the label above it.
    return is_code_in_boxes(text, first, last) || bound_to_cue(text, first, last, kinds, false) ||
           bound_to_cue(text, first, last, kinds, true);
}

// The base64 texts that show `secret` wherever it stands in the encoded
// bytes, in particular a "user:password" pair of an "Authorization: Basic"
// line: the secret alone, the secret followed by the pair's colon (the
// user), and the secret after the colon at each of the three places a
// byte can take in a group of three (the password), in the standard
// alphabet and in the URL's. Only the characters that the secret's bytes and
// the colon alone decide are kept; the padding after one goes with it.
std::vector<std::string> base64_spellings(std::string_view secret) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto encoded = [](std::string_view bytes) {
        std::string out;
        for (std::size_t i = 0; i < bytes.size(); i += 3) {
            std::uint32_t group = 0;
            const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
            for (std::size_t k = 0; k < 3; ++k) group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0U);
            for (std::size_t k = 0; k < n + 1; ++k) out.push_back(kAlphabet[(group >> (18 - 6 * k)) & 0x3F]);
        }
        return out;  // without padding: what follows the secret decides the rest
    };
    const std::string value(secret);
    std::vector<std::string> spellings;
    // The secret alone, or ending the encoded text (a password after its colon at the start of a group).
    spellings.push_back(encoded(value));
    // The user: the secret and the colon begin the text; the last character
    // mixes in the password's first byte when the pair is not a multiple of three.
    std::string user = encoded(value + ":");
    if ((value.size() + 1) % 3 != 0) user.pop_back();
    spellings.push_back(user);
    // The password one byte after a group's start: the colon begins that group.
    spellings.push_back(encoded(":" + value));
    // Two bytes after: the group's first byte is the user's, unknown, so its
    // first two characters are left out.
    spellings.push_back(encoded(std::string("\0:", 2) + value).substr(2));
    // A secret that does not end the text: its last character may mix in the next byte.
    spellings.push_back(encoded(value).substr(0, (value.size() * 4) / 3));
    // And each in the URL's alphabet ("-" and "_" for "+" and "/": a token, a
    // link's parameter), where it differs.
    const std::size_t standard = spellings.size();
    for (std::size_t i = 0; i < standard; ++i) {
        std::string url = spellings[i];
        std::replace(url.begin(), url.end(), '+', '-');
        std::replace(url.begin(), url.end(), '/', '_');
        if (url != spellings[i]) spellings.push_back(std::move(url));
    }
    return spellings;
}

// How many characters of a secret of `characters` a part must have: three
// quarters of it and at least kShortestPartialRun; the whole when that is all.
std::size_t shortest_run(std::size_t characters) {
    const std::size_t three_quarters = (3 * characters + 3) / 4;
    return std::min(characters, std::max(kShortestPartialRun, three_quarters));
}

// Widens a range to whole characters and whole JSON escapes: a range that
// begins after a backslash takes the backslashes in, and one that ends on an
// escape's backslash takes the escaped character (and a \u's four digits).
std::pair<std::size_t, std::size_t> widened(std::string_view text, std::size_t first, std::size_t last) {
    for (;;) {
        const auto before = std::pair(first, last);
        while (first > 0 && is_continuation(text[first])) --first;
        while (last < text.size() && is_continuation(text[last])) ++last;
        while (first > 0 && text[first - 1] == '\\') --first;
        std::size_t slashes = 0;
        for (std::size_t at = last; at > first && text[at - 1] == '\\'; --at) ++slashes;
        if (slashes % 2 == 1 && last < text.size()) {
            ++last;
            if (text[last - 1] == 'u') last = std::min(text.size(), last + 4);
        }
        if (before == std::pair(first, last)) return {first, last};
    }
}

// The common words of the languages a product's help is written in, by
// rank (the generated list, core/secret_words.hpp: zxcvbn-ts's language
// packs and the hand list of words chosen as passwords), found by their
// text: an open table of places in the list. The runner's estimator reads
// the same list.
class CommonWords {
public:
    static const CommonWords& get() {
        static const CommonWords words;
        return words;
    }
    // The word of the list `text` is, or nullptr.
    const QorvaCommonWord* find(std::string_view text) const {
        if (text.size() > longest_) return nullptr;
        for (std::size_t at = slot(text);; at = (at + 1) & (slots_.size() - 1)) {
            if (slots_[at] == 0) return nullptr;
            const QorvaCommonWord& word = kQorvaCommonWords[slots_[at] - 1];
            if (text == word.word) return &word;
        }
    }
    std::size_t longest() const { return longest_; }

private:
    CommonWords() : slots_(std::bit_ceil(2 * std::size(kQorvaCommonWords)), 0) {
        for (std::uint32_t i = 0; i < std::size(kQorvaCommonWords); ++i) {
            const std::string_view word = kQorvaCommonWords[i].word;
            longest_ = std::max(longest_, word.size());
            std::size_t at = slot(word);
            while (slots_[at] != 0) at = (at + 1) & (slots_.size() - 1);
            slots_[at] = i + 1;
        }
    }
    std::size_t slot(std::string_view text) const { return std::hash<std::string_view>{}(text) & (slots_.size() - 1); }

    std::vector<std::uint32_t> slots_;  // 0 empty, else 1 + the word's place in the list
    std::size_t longest_ = 0;
};

// A text no password holds (no UTF-8 text has the byte 0xFF): it keeps a
// place among the estimator's own words.
constexpr const char* kNoWord = "\xff";

// The common words `text` holds, as the estimator's own words: the estimator
// reads a word's rank from its place in the list it is given, so each takes
// the place of its rank, up to QORVA_RANK_PLACES (a word further down
// counts as one there), the places between held by kNoWord. Only the words
// the text holds are given: the estimator compares every word it is given
// at every character. The runner's estimator is given the same list.
// The sign is a common word inside the piece; a random secret can hold one
// by chance too ("tok" in "tok-60-9f3a"): the word then only costs what its
// rank says, at least the place of a word met early, and the rest of the
// piece keeps its own cost, so such a secret stays hard.
std::vector<const char*> common_words_in(std::string_view text) {
    const CommonWords& common = CommonWords::get();
    const auto starts = character_starts(text);
    std::vector<const QorvaCommonWord*> found;
    for (std::size_t first = 0; first + 1 < starts.size(); ++first) {
        for (std::size_t last = first + 1; last < starts.size(); ++last) {
            const std::size_t bytes = starts[last] - starts[first];
            if (bytes > common.longest()) break;
            if (const QorvaCommonWord* word = common.find(text.substr(starts[first], bytes))) found.push_back(word);
        }
    }
    std::sort(found.begin(), found.end(), [](const QorvaCommonWord* a, const QorvaCommonWord* b) {
        return a->rank != b->rank ? a->rank < b->rank : a < b;
    });
    found.erase(std::unique(found.begin(), found.end()), found.end());
    std::vector<const char*> words;
    for (const QorvaCommonWord* word : found) {
        const auto rank = static_cast<std::size_t>(std::min(word->rank, QORVA_RANK_PLACES));
        const std::size_t place = std::max(rank, words.size() + 1);
        words.resize(place - 1, kNoWord);
        words.push_back(word->word);
    }
    words.push_back(nullptr);
    return words;
}

}  // namespace

std::vector<std::string> secret_spellings(std::string_view secret) {
    std::vector<std::string> spellings{std::string(secret)};
    spellings.push_back(json_escaped(secret));
    spellings.push_back(json_escaped(spellings.back()));
    std::sort(spellings.begin(), spellings.end(),
              [](const std::string& a, const std::string& b) { return a.size() != b.size() ? a.size() > b.size() : a < b; });
    spellings.erase(std::unique(spellings.begin(), spellings.end()), spellings.end());
    return spellings;
}

double guessability_bits(std::string_view text) {
    const std::string terminated(text.substr(0, std::min<std::size_t>(text.size(), kLongestEstimated)));
    if (terminated.find('\0') != std::string::npos) return 0.0;
    // The estimator's own state is local to a call; one call at a time keeps
    // it safe whatever the build.
    static std::mutex one_at_a_time;
    const std::lock_guard lock(one_at_a_time);
    const std::vector<const char*> words = common_words_in(terminated);
    // The estimator reads the list and never writes it; its signature takes it as writable.
    return ZxcvbnMatch(terminated.c_str(), const_cast<const char**>(words.data()), nullptr);
}

namespace {

// Every verdict, kept for the life of the process: a run's index is built
// again whenever the run learns a secret (and for each text some callers
// mask), and each estimate costs tens of microseconds, so 20,000 secrets
// judged again by every new index held a run's first acts for seconds. A
// verdict depends on the piece alone. The pieces are keyed by a hash keyed
// with a random key of the process (SipHash), so no piece's text is kept
// here; past kMostRemembered the memory starts again.
class RememberedVerdicts {
public:
    static RememberedVerdicts& get() {
        static RememberedVerdicts verdicts;
        return verdicts;
    }
    std::optional<bool> find(std::uint64_t key) {
        const std::lock_guard lock(mutex_);
        const auto it = verdicts_.find(key);
        if (it == verdicts_.end()) return std::nullopt;
        return it->second;
    }
    void keep(std::uint64_t key, bool hard) {
        const std::lock_guard lock(mutex_);
        if (verdicts_.size() >= kMostRemembered) verdicts_.clear();
        verdicts_.emplace(key, hard);
    }
    std::uint64_t key_of(std::string_view piece) const {
        std::uint64_t key = 0;
        crypto_shorthash(reinterpret_cast<unsigned char*>(&key), reinterpret_cast<const unsigned char*>(piece.data()),
                         piece.size(), key_.data());
        return key;
    }

private:
    static constexpr std::size_t kMostRemembered = 1'000'000;
    RememberedVerdicts() {
        if (sodium_init() < 0) throw std::runtime_error("the cryptography library failed to start");
        randombytes_buf(key_.data(), key_.size());
    }
    std::array<unsigned char, crypto_shorthash_KEYBYTES> key_{};
    std::mutex mutex_;
    std::unordered_map<std::uint64_t, bool> verdicts_;
};

std::atomic<std::uint64_t> estimates{0};

}  // namespace

bool hard_to_guess(std::string_view folded) {
    auto& remembered = RememberedVerdicts::get();
    const std::uint64_t key = remembered.key_of(folded);
    if (const auto known = remembered.find(key)) return *known;
    const bool hard = guessability_bits(folded) >= kHardToGuessBits;
    remembered.keep(key, hard);
    estimates.fetch_add(1, std::memory_order_relaxed);
    return hard;
}

std::uint64_t estimates_made() { return estimates.load(std::memory_order_relaxed); }

Json secret_verdicts(const std::vector<std::string>& secrets) {
    Json verdicts = Json::object();
    for (const auto& secret : secrets) {
        const std::string base = text::match_text(secret);
        if (base.empty() || verdicts.contains(base)) continue;
        const auto starts = character_starts(base);
        const std::size_t characters = starts.size() - 1;
        // A token is found by its runs alone wherever it stands: no estimate.
        if (characters > kLongestRun) continue;
        verdicts[base] = hard_to_guess(base);
        if (is_email_address(secret)) continue;  // looked for whole only
        const std::size_t run = shortest_run(characters);
        for (std::size_t first = 0; first + run < starts.size(); ++first) {
            std::string piece = base.substr(starts[first], starts[first + run] - starts[first]);
            if (!verdicts.contains(piece)) verdicts[piece] = hard_to_guess(piece);
        }
    }
    return verdicts;
}

SecretIndex::SecretIndex(const std::vector<std::string>& secrets) {
    std::unordered_map<std::string, std::uint32_t> ids;
    const auto piece_of = [&](std::string folded) -> std::uint32_t {
        const auto [it, added] = ids.try_emplace(folded, static_cast<std::uint32_t>(pieces_.size()));
        if (added) {
            pieces_.emplace_back();
            pieces_.back().folded = std::move(folded);
        }
        return it->second;
    };
    for (const auto& secret : secrets) {
        const std::string base = text::match_text(secret);
        if (secret.size() < kShortestMaskedSecret || base.size() < kShortestMaskedSecret) {
            ++skipped_;
            continue;
        }
        const std::size_t characters = character_starts(base).size() - 1;
        // A token longer than a run is found by its runs alone, and no
        // writer's word holds a run that long: they need no estimate.
        const bool token = characters > kLongestRun;
        const std::uint32_t base_id = token ? 0 : piece_of(base);  // its guessability is the secret's
        Whole whole;
        whole.estimate = base_id;
        whole.email = is_email_address(secret);
        whole.long_code = characters >= kLongestChanceWord && !is_letters(base);
        whole.kinds = credential_kinds_of(secret, base);
        // A long secret (a token) is looked for by its runs of kLongestRun
        // characters: a part of three quarters of it is a row of those, and
        // its index stays a few times its size, not its size squared.
        const std::size_t run = std::min(shortest_run(characters), kLongestRun);
        const bool parts = !whole.email && run < characters;
        for (const auto& spelling : secret_spellings(secret)) {
            const std::string folded = text::match_text(spelling);
            if (!token) {
                whole.cased = text::match_text(spelling, text::MatchCase::Keep);
                pieces_[piece_of(folded)].whole_of.push_back(whole);
            }
            if (!parts) continue;
            // Every run of `run` characters: a longer part holds one of them.
            const auto starts = character_starts(folded);
            for (std::size_t first = 0; first + run < starts.size(); ++first) {
                Piece& piece = pieces_[piece_of(folded.substr(starts[first], starts[first + run] - starts[first]))];
                if (token) {
                    piece.of_token = true;
                } else if (piece.part_of.empty() || piece.part_of.back() != base_id) {
                    piece.part_of.push_back(base_id);
                }
            }
        }
    }
    for (const auto& secret : secrets) {
        if (secret.size() < kShortestMaskedSecret || secret.size() > kLongestEstimated) continue;
        for (const auto& spelling : base64_spellings(secret)) {
            std::string folded = text::match_text(spelling);
            if (folded.size() < kShortestEncoded) continue;
            pieces_[piece_of(std::move(folded))].encoded = true;
        }
    }
    if (pieces_.empty()) return;
    estimates_ = std::shared_ptr<std::atomic<std::uint8_t>[]>(new std::atomic<std::uint8_t>[pieces_.size()]());
    std::size_t longest_piece = 0;
    for (const auto& piece : pieces_) longest_piece = std::max(longest_piece, piece.folded.size());
    // And what the rules look at before a match: a cue, the word rules' window.
    longest_ = kWidestSpelling * longest_piece + 16 + kContextBefore;

    // Every piece has at least kShortestMaskedSecret bytes: a bit for the
    // hash of its first four tells most places of a text that no piece
    // begins at, without a lookup in the tables' slots.
    starts_.assign(std::bit_ceil(std::max<std::size_t>(16 * pieces_.size(), 4096)) / 64, 0);
    long_starts_.assign(starts_.size(), 0);
    for (const auto& piece : pieces_) {
        const std::size_t bit = start_bit(reinterpret_cast<const unsigned char*>(piece.folded.data()));
        starts_[bit / 64] |= std::uint64_t{1} << (bit % 64);
        if (piece.folded.size() < kLongStart) continue;
        const std::size_t long_bit = long_start_bit(hash_of(piece.folded.data(), kLongStart));
        long_starts_[long_bit / 64] |= std::uint64_t{1} << (long_bit % 64);
    }
    std::vector<std::vector<std::uint32_t>> by_key(kLongestKey + 1);
    for (std::uint32_t id = 0; id < pieces_.size(); ++id) {
        by_key[std::min(kLongestKey, pieces_[id].folded.size())].push_back(id);
    }
    for (std::size_t key_bytes = 1; key_bytes <= kLongestKey; ++key_bytes) {
        if (by_key[key_bytes].empty()) continue;
        Table table;
        table.key_bytes = key_bytes;
        std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed;
        keyed.reserve(by_key[key_bytes].size());
        for (const auto id : by_key[key_bytes]) keyed.emplace_back(hash_of(pieces_[id].folded.data(), key_bytes), id);
        std::sort(keyed.begin(), keyed.end());
        table.order.reserve(keyed.size());
        for (const auto& [hash, id] : keyed) table.order.push_back(id);
        std::size_t groups = 0;
        for (std::size_t i = 0; i < keyed.size(); ++i)
            if (i == 0 || keyed[i].first != keyed[i - 1].first) ++groups;
        table.slots.resize(std::bit_ceil(std::max<std::size_t>(2 * groups, 16)));
        const std::size_t mask = table.slots.size() - 1;
        for (std::size_t i = 0; i < keyed.size();) {
            std::size_t end = i;
            while (end < keyed.size() && keyed[end].first == keyed[i].first) ++end;
            std::size_t at = slot_index(keyed[i].first, mask);
            while (table.slots[at].count != 0) at = (at + 1) & mask;
            table.slots[at] = {keyed[i].first, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(end - i)};
            i = end;
        }
        tables_.push_back(std::move(table));
    }
}

std::size_t SecretIndex::start_bit(const unsigned char* bytes) const {
    std::uint32_t gram = 0;
    std::memcpy(&gram, bytes, sizeof gram);
    return static_cast<std::size_t>((gram * 0x9e3779b1U) >> 8) & (starts_.size() * 64 - 1);
}

std::size_t SecretIndex::long_start_bit(std::uint64_t hash) const {
    return static_cast<std::size_t>((hash * 0x9e3779b97f4a7c15ULL) >> 40) & (long_starts_.size() * 64 - 1);
}

bool SecretIndex::long_may_begin_at(std::uint64_t hash) const {
    const std::size_t bit = long_start_bit(hash);
    return ((long_starts_[bit / 64] >> (bit % 64)) & 1U) != 0;
}

bool SecretIndex::may_begin_at(const unsigned char* bytes) const {
    const std::size_t bit = start_bit(bytes);
    return ((starts_[bit / 64] >> (bit % 64)) & 1U) != 0;
}

bool SecretIndex::hard(std::uint32_t id) const {
    auto& state = estimates_[id];
    std::uint8_t known = state.load(std::memory_order_relaxed);
    if (known == 0) {
        known = hard_to_guess(pieces_[id].folded) ? 2 : 1;
        state.store(known, std::memory_order_relaxed);
    }
    return known == 2;
}

bool SecretIndex::counts(const Piece& piece, std::uint32_t id, std::string_view text, std::size_t first,
                         std::size_t last) const {
    if (piece.encoded) return true;
    for (const auto& whole : piece.whole_of) {
        if (whole.email) {
            // "mary.ann@acme.com" is another mailbox than "ann@acme.com";
            // and a mailbox is a product's public address as often as a
            // login: it counts only as a login's value ("Write to
            // info@acme.com" keeps it), in any case (an address is).
            const bool in_mailbox = first > 0 && std::string_view("._%+-").find(text[first - 1]) != std::string_view::npos;
            if (!in_mailbox && is_whole_word(text, first, last) && stands_as_value(text, first, last, whole.kinds)) return true;
            continue;
        }
        if (hard(whole.estimate)) return true;
        if (!is_whole_word(text, first, last)) continue;
        // An easy secret is the writer's word as often as the secret: it
        // counts only where it stands as the credential's value.
        if (whole.long_code) return true;
        // A word of a mailbox ("demo@acme.com") is the address's, not a value.
        if ((first > 0 && text[first - 1] == '@') || (last < text.size() && text[last] == '@')) continue;
        // As a value it is written as it is, in its own case: a menu's
        // "Support" is no username "support".
        if (in_own_case(text.substr(first, last - first), whole.cased) && stands_as_value(text, first, last, whole.kinds))
            return true;
    }
    if (piece.of_token) return true;
    if (piece.part_of.empty() || !hard(id)) return false;
    return std::any_of(piece.part_of.begin(), piece.part_of.end(), [this](std::uint32_t owner) { return hard(owner); });
}

const SecretIndex::Slot* SecretIndex::Table::slot_of(std::uint64_t hash) const {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t at = slot_index(hash, mask);; at = (at + 1) & mask) {
        const Slot& slot = slots[at];
        if (slot.count == 0) return nullptr;
        if (slot.hash == hash) return &slot;
    }
}

void SecretIndex::search(std::string_view folded, std::vector<std::pair<std::size_t, std::uint32_t>>& found) const {
    if (folded.size() < kShortestMaskedSecret) return;
    const auto* bytes = reinterpret_cast<const unsigned char*>(folded.data());
    // The text is read once however many lengths the pieces have (a rolling
    // hash for each length read it once per length): a key's hash is taken
    // only where a piece may begin, which few places of a text are.
    for (std::size_t at = 0; at + kShortestMaskedSecret <= folded.size(); ++at) {
        // No piece begins with these four bytes: no lookup.
        if (!may_begin_at(bytes + at)) continue;
        // Nor with these eight: no lookup in a table of longer keys.
        const bool long_may_begin =
            at + kLongStart <= folded.size() && long_may_begin_at(hash_of(folded.data() + at, kLongStart));
        for (const auto& table : tables_) {
            const std::size_t key = table.key_bytes;
            if (at + key > folded.size()) break;  // the tables come by their key's length
            if (key >= kLongStart && !long_may_begin) break;
            const Slot* slot = table.slot_of(hash_of(folded.data() + at, key));
            if (slot == nullptr) continue;
            for (std::uint32_t k = 0; k < slot->count; ++k) {
                const std::uint32_t id = table.order[slot->first + k];
                const std::string& piece = pieces_[id].folded;
                if (at + piece.size() > folded.size() || std::memcmp(folded.data() + at, piece.data(), piece.size()) != 0)
                    continue;
                found.emplace_back(at, id);
            }
        }
    }
}

std::vector<std::pair<std::size_t, std::size_t>> SecretIndex::find(std::string_view text) const {
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    if (pieces_.empty()) return ranges;
    const text::MatchForm form = text::match_form(text);
    std::vector<std::pair<std::size_t, std::uint32_t>> found;
    search(form.text, found);
    std::vector<std::pair<std::size_t, std::size_t>> kept;
    for (const auto& [at, id] : found) {
        const Piece& piece = pieces_[id];
        // The original run: from the first character the piece's first byte
        // came from to the end of the one its last byte came from, the
        // separators between them included.
        const std::size_t first = form.from[at];
        const std::size_t last = form.to[at + piece.folded.size() - 1];
        if (!counts(piece, id, text, first, last)) continue;
        // A base64 spelling's padding after it goes with it, and a last "/"
        // or "-" (the URL's "+"), which the match form leaves out.
        std::size_t end = last;
        if (piece.encoded && end < text.size() && (text[end] == '-' || text[end] == '/')) ++end;
        const std::size_t padding = end;
        while (piece.encoded && end < text.size() && end < padding + 2 && text[end] == '=') ++end;
        kept.push_back(widened(text, first, end));
    }
    std::sort(kept.begin(), kept.end());
    for (const auto& range : kept) {
        // Ranges come by their start: one that overlaps or touches the last joins it.
        if (!ranges.empty() && range.first <= ranges.back().second) {
            ranges.back().second = std::max(ranges.back().second, range.second);
        } else {
            ranges.push_back(range);
        }
    }
    return ranges;
}

std::size_t SecretIndex::mask(std::string& text, MaskStyle style) const {
    const auto ranges = find(text);
    if (ranges.empty()) return 0;
    if (style == MaskStyle::SameLength) {
        for (const auto& [first, last] : ranges) {
            std::fill(text.begin() + static_cast<std::ptrdiff_t>(first), text.begin() + static_cast<std::ptrdiff_t>(last), '*');
        }
        return ranges.size();
    }
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (const auto& [first, last] : ranges) {
        out.append(text, at, first - at);
        const std::size_t characters = character_starts(std::string_view(text).substr(first, last - first)).size() - 1;
        for (std::size_t i = 0; i < characters; ++i) out += "\u2022";
        at = last;
    }
    out.append(text, at, std::string::npos);
    text = std::move(out);
    return ranges.size();
}

std::string SecretIndex::masked(std::string_view text, MaskStyle style) const {
    std::string out(text);
    mask(out, style);
    return out;
}

std::size_t mask_json_texts(Json& value, const SecretIndex& index, MaskStyle style) {
    if (index.empty()) return 0;
    std::size_t changed = 0;
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        if (index.mask(text, style) > 0) ++changed;
    } else if (value.is_object() || value.is_array()) {
        for (auto& item : value) changed += mask_json_texts(item, index, style);
    }
    return changed;
}

}  // namespace qorva
