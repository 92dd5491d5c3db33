/*
 * Turns TOML text into a FileConfig and refuses wrong types, unknown words and unknown or repeated
 * keys with a message that quotes the line at fault. parse_file_config lets toml++ build a tree,
 * then read_document gives each top-level table to its own reader, which passes its accepted names
 * and a callback to walk_table. A problem in the tree travels as a Fault up to parse_file_config,
 * where report adds the source line and throws FileConfigError. Keys that are absent leave their
 * members at the defaults.
 */
#include "config/file_config.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <span>
#include <vector>

#include <fmt/format.h>
#include <toml++/toml.h>

namespace qorva {

FileConfigError::FileConfigError(std::string message, std::string statement, std::size_t line, std::size_t column)
    : std::runtime_error(std::move(message)), statement_(std::move(statement)), line_(line), column_(column) {}

namespace {

using Names = std::initializer_list<std::string_view>;

// Thrown inside the reader; turned into FileConfigError with the position text.
struct Fault {
    // The bare reason, without position or source line; report adds both, because the readers do
    // not hold the text.
    std::string statement;
    toml::source_position where;
};

// Keeps only the start of the region, since the message marks a single column. Being noreturn, it
// lets callers use a node right after a failed check without an else branch.
[[noreturn]] void fail(std::string statement, const toml::source_region& where) {
    throw Fault{std::move(statement), where.begin};
}

// `a`, `a` or `b`, one of `a`, `b`, `c`.
std::string expected_list(std::span<const std::string_view> names) {
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

// A string as a double-quoted literal with backslash escapes for quotes,
// backslashes and control characters.
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // Plain char may be signed, and then the bytes of a non-ASCII UTF-8 character would be
        // negative and pass the "< 0x20" test. As unsigned values they are 0x80 or more and are
        // copied unchanged.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (byte < 0x20 || byte == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", byte);
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

// Shortest fixed-notation text of a float, always with a decimal point when finite.
std::string float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // The largest double needs 309 digits in fixed notation and the smallest ones some 325
    // characters, so the buffer holds any finite value with its sign.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string out(buffer, result.ptr);
    // to_chars writes 3.0 as "3"; the suffix keeps it from reading like an integer in the message.
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
}

// What was found, as the wrong-type statement names it.
std::string found_text(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::string: return "string " + debug_quoted(node.as_string()->get());
        case toml::node_type::integer: return fmt::format("integer `{}`", node.as_integer()->get());
        case toml::node_type::floating_point: return fmt::format("floating point `{}`", float_text(node.as_floating_point()->get()));
        case toml::node_type::boolean: return fmt::format("boolean `{}`", node.as_boolean()->get());
        case toml::node_type::array: return "sequence";
        default: return "map";  // tables and every date-time form
    }
}

// For example, port = "80" gives: invalid type: string "80", expected u16.
[[noreturn]] void wrong_type(const toml::node& node, std::string_view expected) {
    fail(fmt::format("invalid type: {}, expected {}", found_text(node), expected), node.source());
}

// The pairs point into the table, so they are valid only while the parsed tree lives and is not
// changed.
std::vector<std::pair<const toml::key*, const toml::node*>> in_document_order(const toml::table& table) {
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    for (auto&& [key, node] : table) entries.emplace_back(&key, &node);
    // The table keeps its keys sorted by name; the walk follows the text.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        const auto& pa = a.first->source().begin;
        const auto& pb = b.first->source().begin;
        // The column matters for inline tables: in { b = 1, a = 2 } both keys share a line, and b
        // must come first.
        return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
    });
    return entries;
}

// Walks one table's keys in document order. `names` are the accepted keys in
// statement order; `slots` maps each to the member it fills (empty: one member
// per key) and `slot_names` names each member for the duplicate statement.
void walk_table(const toml::node& value, std::string_view record_name, std::span<const std::string_view> names,
                const std::function<void(std::size_t slot, const toml::node&)>& read,
                std::span<const std::size_t> slots = {}, std::span<const std::string_view> slot_names = {}) {
    const toml::table* table = value.as_table();
    if (table == nullptr) wrong_type(value, fmt::format("struct {}", record_name));
    // A caller that passes slots must give one entry per name, each below the size of slot_names,
    // as both arrays are indexed without a check. With neither given, name index and slot are the
    // same.
    if (slot_names.empty()) slot_names = names;
    std::vector<bool> filled(slot_names.size(), false);
    for (const auto& [key, node] : in_document_order(*table)) {
        const auto found = std::find(names.begin(), names.end(), key->str());
        if (found == names.end()) {
            fail(fmt::format("unknown field `{}`, expected {}", key->str(), expected_list(names)), key->source());
        }
        const auto index = static_cast<std::size_t>(found - names.begin());
        const std::size_t slot = slots.empty() ? index : slots[index];
        // TOML itself forbids writing one key twice, so this catches two different names for one
        // member. With both "agent" and "codex" present, the later one is marked and the statement
        // names `agent`.
        if (filled[slot]) fail(fmt::format("duplicate field `{}`", slot_names[slot]), key->source());
        filled[slot] = true;
        read(slot, *node);
    }
}

std::string read_string(const toml::node& node) {
    if (!node.is_string()) wrong_type(node, "a string");
    return node.as_string()->get();
}

// The text is kept as written: "~" is not expanded here and the path need not exist.
std::filesystem::path read_path(const toml::node& node) {
    if (!node.is_string()) wrong_type(node, "path string");
    return std::filesystem::path(node.as_string()->get());
}

bool read_bool(const toml::node& node) {
    if (!node.is_boolean()) wrong_type(node, "a boolean");
    return node.as_boolean()->get();
}

std::uint16_t read_port(const toml::node& node) {
    if (!node.is_integer()) wrong_type(node, "u16");
    // Held in 64 bits until the range is checked, because narrowing first would turn 70000 into
    // 4464. Both 0 and 65535 pass.
    const std::int64_t value = node.as_integer()->get();
    if (value < 0 || value > 65535) {
        fail(fmt::format("invalid value: integer `{}`, expected u16", value), node.source());
    }
    return static_cast<std::uint16_t>(value);
}

std::vector<std::string> read_string_list(const toml::node& node) {
    const toml::array* array = node.as_array();
    if (array == nullptr) wrong_type(node, "a sequence");
    std::vector<std::string> out;
    // A wrong element is reported at its own position: ["a", 1] fails at the 1, not at the
    // bracket. An empty array gives an empty list.
    for (const auto& element : *array) out.push_back(read_string(element));
    return out;
}

// Finds the word's position in `words` and casts it to Enum, so the list must follow the order of
// the enumerators, counted from 0. The match is exact, including case: "Info" is refused where
// "info" is accepted.
template <class Enum>
Enum read_word(const toml::node& node, std::span<const std::string_view> words) {
    if (!node.is_string()) {
        // The one-key table form of a word is not accepted; say plainly that a string is wanted.
        if (node.is_table()) wrong_type(node, "a string");
        fail("wanted string or table", node.source());
    }
    const std::string& word = node.as_string()->get();
    const auto found = std::find(words.begin(), words.end(), word);
    if (found == words.end()) {
        fail(fmt::format("unknown variant `{}`, expected {}", word, expected_list(words)), node.source());
    }
    return static_cast<Enum>(found - words.begin());
}

// The order carries meaning: "info" is at index 2 and becomes the LogLevel with value 2. A new
// level has to go in at the same place in both.
constexpr std::string_view kLevelWords[] = {"error", "warn", "info", "debug", "trace"};
// Tied to AgentReasoningMode in the same way: "high" is 0, "medium" 1, "low" 2.
constexpr std::string_view kModeWords[] = {"high", "medium", "low"};

FileServerConfig read_server(const toml::node& value) {
    // The case numbers below are positions in this list, so a key that is added or moved here
    // needs its case changed too. The list also sets the order in which the unknown-field
    // statement shows the keys.
    static constexpr std::string_view names[] = {"bindAddr", "host", "port", "corsOrigins"};
    FileServerConfig out;
    walk_table(value, "FileServerConfig", names, [&](std::size_t slot, const toml::node& node) {
        switch (slot) {
            case 0: out.bind_addr = read_string(node); break;
            case 1: out.host = read_string(node); break;
            case 2: out.port = read_port(node); break;
            default: out.cors_origins = read_string_list(node); break;
        }
    });
    return out;
}

// Slots 0, 1 and 2 pick the member through one conditional expression that yields a reference,
// which works because the three members have the same type.
FileStorageConfig read_storage(const toml::node& value) {
    static constexpr std::string_view names[] = {"workdir", "dataRoot", "databasePath"};
    FileStorageConfig out;
    walk_table(value, "FileStorageConfig", names, [&](std::size_t slot, const toml::node& node) {
        (slot == 0 ? out.workdir : slot == 1 ? out.data_root : out.database_path) = read_path(node);
    });
    return out;
}

FileCdnConfig read_cdn(const toml::node& value) {
    static constexpr std::string_view names[] = {"baseUrl"};
    FileCdnConfig out;
    // With a single accepted name the slot can only be 0, so the callback ignores it; the other
    // one-key readers do the same.
    walk_table(value, "FileCdnConfig", names, [&](std::size_t, const toml::node& node) { out.base_url = read_string(node); });
    return out;
}

FilePlatformConfig read_platform(const toml::node& value) {
    static constexpr std::string_view names[] = {"url", "token"};
    FilePlatformConfig out;
    walk_table(value, "FilePlatformConfig", names,
               [&](std::size_t slot, const toml::node& node) { (slot == 0 ? out.url : out.token) = read_string(node); });
    return out;
}

// Serves both "agent" and "codex", which read_document maps to one slot.
FileAgentConfig read_agent(const toml::node& value) {
    static constexpr std::string_view names[] = {"reasoningMode"};
    FileAgentConfig out;
    walk_table(value, "FileAgentConfig", names, [&](std::size_t, const toml::node& node) {
        out.reasoning_mode = read_word<AgentReasoningMode>(node, kModeWords);
    });
    return out;
}

FileSecurityConfig read_security(const toml::node& value) {
    static constexpr std::string_view names[] = {"secretKey"};
    FileSecurityConfig out;
    walk_table(value, "FileSecurityConfig", names,
               [&](std::size_t, const toml::node& node) { out.secret_key = read_string(node); });
    return out;
}

FileUiConfig read_ui(const toml::node& value) {
    static constexpr std::string_view names[] = {"root"};
    FileUiConfig out;
    walk_table(value, "FileUiConfig", names, [&](std::size_t, const toml::node& node) { out.root = read_path(node); });
    return out;
}

FileLoggingConfig read_logging(const toml::node& value) {
    static constexpr std::string_view names[] = {"level"};
    FileLoggingConfig out;
    // A level in capitals, such as "INFO", fails here with an unknown-variant statement that lists
    // the five words.
    walk_table(value, "FileLoggingConfig", names,
               [&](std::size_t, const toml::node& node) { out.level = read_word<LogLevel>(node, kLevelWords); });
    return out;
}

FileBrowserConfig read_browser(const toml::node& value) {
    static constexpr std::string_view names[] = {"chromePath", "headless"};
    FileBrowserConfig out;
    walk_table(value, "FileBrowserConfig", names, [&](std::size_t slot, const toml::node& node) {
        if (slot == 0) {
            out.chrome_path = read_path(node);
        } else {
            // Only a TOML boolean will do: headless = "true" is a string and is refused.
            out.headless = read_bool(node);
        }
    });
    return out;
}

FileConfig read_document(const toml::table& root) {
    static constexpr std::string_view names[] = {"server", "storage", "cdn",      "platform", "agent",
                                                 "codex",  "security", "ui",      "logging",  "browser"};
    // "codex" is a second name of "agent": both fill the same member.
    static constexpr std::size_t slots[] = {0, 1, 2, 3, 4, 4, 5, 6, 7, 8};
    // Nine members for ten names, so from "security" on the numbers differ: it is name 6 but slot
    // 5. The switch below goes by slot.
    static constexpr std::string_view slot_names[] = {"server", "storage", "cdn",     "platform", "agent",
                                                      "security", "ui",    "logging", "browser"};
    FileConfig out;
    walk_table(
        root, "FileConfig", names,
        [&](std::size_t slot, const toml::node& node) {
            switch (slot) {
                case 0: out.server = read_server(node); break;
                case 1: out.storage = read_storage(node); break;
                case 2: out.cdn = read_cdn(node); break;
                case 3: out.platform = read_platform(node); break;
                case 4: out.agent = read_agent(node); break;
                case 5: out.security = read_security(node); break;
                case 6: out.ui = read_ui(node); break;
                case 7: out.logging = read_logging(node); break;
                default: out.browser = read_browser(node); break;
            }
        },
        slots, slot_names);
    return out;
}

std::string_view line_of(std::string_view text, std::size_t line) {
    std::size_t start = 0;
    for (std::size_t n = 1; n < line; ++n) {
        const auto next = text.find('\n', start);
        if (next == std::string_view::npos) return {};
        start = next + 1;
    }
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto out = text.substr(start, end - start);
    // In a CRLF file the "\r" would otherwise end up inside the message.
    if (!out.empty() && out.back() == '\r') out.remove_suffix(1);
    return out;
}

[[noreturn]] void report(std::string_view text, const std::string& statement, const toml::source_position& where) {
    // A position of 0 means toml++ has none. Raising it to 1 also keeps `column - 1` below from
    // wrapping round to a huge length.
    const std::size_t line = where.line == 0 ? 1 : where.line;
    const std::size_t column = where.column == 0 ? 1 : where.column;
    const std::string number = std::to_string(line);
    const std::string gutter(number.size(), ' ');
    // The caret follows column - 1 spaces. For port = 70000 the value starts at column 8, so seven
    // spaces put the caret under the 7.
    std::string message = fmt::format("TOML parse error at line {}, column {}\n{} |\n{} | {}\n{} | {}^\n{}\n", line,
                                      column, gutter, number, line_of(text, line), gutter,
                                      std::string(column - 1, ' '), statement);
    throw FileConfigError(std::move(message), statement, line, column);
}

}  // namespace

// Works in two stages, syntax first and meaning second, and both end in report, so callers see one
// exception type for either kind of error. The exception owns its strings, so it may outlive
// `text`.
FileConfig parse_file_config(std::string_view text) {
    toml::table root;
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error& error) {
        report(text, std::string(error.description()), error.source().begin);
    }
    try {
        // The readers copy what they need out of the tree, so the result does not depend on `root`
        // after the return.
        return read_document(root);
    } catch (const Fault& fault) {
        report(text, fault.statement, fault.where);
    }
}

}  // namespace qorva
