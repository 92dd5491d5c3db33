/*
 * Turns one parsed agent event into at most one note for the user. codex_event_progress_text
 * chooses by event type and hands item events to item_note, which branches on the kind of item;
 * command items also pass classify_agent_command, which decides the wording and the outside flag.
 * Text copied from the agent goes through clean_progress_detail, which flattens, filters, redacts
 * and cuts it in that order. No state is kept between calls, so the same event and root give the
 * same note.
 */
#include "services/exploration/agent_codex/codex_narration.hpp"

#include <array>
#include <cstdint>
#include <limits>

#include "services/agent/narration.hpp"
#include "services/agent/shell_command.hpp"
#include "core/text.hpp"

namespace qorva::exploration {

namespace {

struct CategoryTexts {
    std::string_view started;
    std::string_view completed;
    std::string_view failed;
};

// The last category leaves the switch and shares the final return, so a value outside the enum
// gets the general wording too.
CategoryTexts texts_of(AgentCommandCategory category) {
    switch (category) {
        case AgentCommandCategory::verification:
            return {"正在运行验证", "验证已运行完成", "运行验证遇到问题"};
        case AgentCommandCategory::page_check:
            return {"正在检查页面", "页面检查已完成", "页面检查遇到问题"};
        case AgentCommandCategory::project_lookup:
            return {"正在查找项目资料", "项目资料查找完成", "项目资料查找遇到问题"};
        case AgentCommandCategory::machine_inspection:
            return {"正在排查本机环境", "本机环境排查完成", "本机环境排查遇到问题"};
        case AgentCommandCategory::page_or_project:
            break;
    }
    return {"正在检查页面或项目", "页面或项目检查完成", "页面或项目检查遇到问题"};
}

// Lower case, because redact_agent_log_text searches a lowered copy. A marker matches anywhere in
// the text, so "token=" also covers "access_token=".
constexpr auto kSecretMarkers = std::to_array<std::string_view>({
    "bearer ", "sk-", "sk_", "token=", "token:", "api_key=", "api-key=", "apikey=", "password=", "passwd=",
    "cookie=", "x-qorva-explore-token:"});

// One hit drops the whole detail, while the note itself still goes out. Entries must be lower case
// with single spaces, as they are compared with lowered text whose white space is already joined.
constexpr auto kDetailNoise = std::to_array<std::string_view>({
    "{", "}", "```", "\"type\":", "stdout:", "stderr:", "locator:", "page.", "diff --git", "=>", "ir_yaml",
    "ir-yaml", "jsonl"});

// Paths below these folders do not count as work outside the project, so a command that names
// /usr/bin/env or /tmp/x is not flagged for it. The comparison is case-sensitive.
constexpr auto kSystemFolders = std::to_array<std::string_view>({
    "/bin", "/usr", "/System", "/Library", "/Applications", "/private", "/tmp", "/var",
    "/etc", "/dev", "/opt", "/nix", "/run", "/proc", "/sys"});

template <std::size_t N>
bool one_of(std::string_view value, const std::array<std::string_view, N>& list) {
    for (const auto item : list) {
        if (item == value) return true;
    }
    return false;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
    for (const auto needle : needles) {
        if (text.find(needle) != std::string_view::npos) return true;
    }
    return false;
}

// Whole components from the start: "/usr/lib" is inside "/usr", "/usrx" is not.
bool is_inside(std::string_view path, std::string_view folder) {
    while (folder.size() > 1 && folder.ends_with('/')) folder.remove_suffix(1);
    // An empty folder contains nothing; without this test every absolute path would pass the next
    // line.
    if (folder.empty() || !path.starts_with(folder)) return false;
    // The size test must come first, since it keeps the index within the path. The root folder "/"
    // needs its own case: in "/a" the character after it is "a", not a slash.
    return path.size() == folder.size() || path[folder.size()] == '/' || folder == "/";
}

// A missing key, a value of another type and a non-object all give nullopt, so callers can read
// agent events without checking their shape first.
std::optional<std::string> text_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::string> clean_member(const Json& object, std::string_view key) {
    const auto value = text_member(object, key);
    return value ? clean_progress_detail(*value) : std::nullopt;
}

CodexProgressNote note(std::string_view text, std::optional<std::string> detail = std::nullopt, bool outside = false) {
    return {std::string(text), std::move(detail), outside};
}

// The program of the command's first segment, lower case, without folder and ".exe".
std::string first_command_program(std::string_view command) {
    // find gives npos, the largest size, when a separator is absent, so min leaves the end alone.
    // For "C:\Tools\RG.EXE" foo | head the segment ends before the pipe, and quotes, folder and
    // ending go, which leaves rg.
    std::size_t end = command.size();
    for (const std::string_view separator : {"&&", "||", ";", "|"}) {
        end = std::min(end, command.find(separator));
    }
    auto segment = trim_white_space(command.substr(0, end));
    std::string word;
    for (const char c : segment) {
        if (c == ' ' || c == '\t') break;
        if (c != '"' && c != '\'') word += c;
    }
    if (const auto slash = word.find_last_of("/\\"); slash != std::string::npos) word.erase(0, slash + 1);
    auto lower = text::ascii_lower(word);
    while (lower.ends_with(".exe")) lower.resize(lower.size() - 4);
    return lower;
}

// Shell-like words: quotes enclose, backslashes escape, operators separate.
std::vector<std::string> shell_words(std::string_view command) {
    // Operators are dropped but still end a word, so a redirect target stands alone: cat
    // a>/srv/out gives cat, a and /srv/out. Quoted and bare parts that touch join: --dir="/a b"/c
    // is one word.
    std::vector<std::string> words;
    std::string word;
    // Tells an empty quoted word, which is kept, from no word at all between two separators.
    bool has_word = false;
    auto flush = [&] {
        if (has_word) words.push_back(std::move(word));
        word.clear();
        has_word = false;
    };
    for (std::size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        if (c == '\'') {
            has_word = true;
            // Ends on the closing quote, which the outer loop then steps over. Without a closing
            // quote the rest of the command becomes part of the word.
            for (++i; i < command.size() && command[i] != '\''; ++i) word += command[i];
        } else if (c == '"') {
            has_word = true;
            for (++i; i < command.size() && command[i] != '"'; ++i) {
                if (command[i] == '\\' && i + 1 < command.size()) ++i;
                word += command[i];
            }
        } else if (c == '\\') {
            has_word = true;
            if (i + 1 < command.size()) word += command[++i];
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || std::string_view("&();<>|").find(c) !=
                                                                               std::string_view::npos) {
            flush();
        } else {
            has_word = true;
            word += c;
        }
    }
    flush();
    return words;
}

// One-letter switches such as the /s of findstr look like absolute paths and would otherwise make
// a plain search count as work outside the project.
bool is_switch_word(std::string_view word) {
    return word.size() == 2 && word[0] == '/' &&
           ((word[1] >= 'a' && word[1] <= 'z') || (word[1] >= 'A' && word[1] <= 'Z'));
}

// Nullopt when the item has no code or it is not a whole number; command_note then judges by the
// status text alone.
std::optional<std::int64_t> signed_exit_code(const Json& item) {
    if (!item.is_object()) return std::nullopt;
    const auto it = item.find("exit_code");
    if (it == item.end()) return std::nullopt;
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(value);
        }
    }
    return std::nullopt;
}

// The same command is noted when it starts and again when it ends, with the cleaned command as
// detail both times. The outside flag follows from the category alone.
std::optional<CodexProgressNote> command_note(const Json& item, bool completed, std::string_view root) {
    const auto command = text_member(item, "command").value_or("");
    const auto category = classify_agent_command(command, root);
    const auto texts = texts_of(category);
    auto summary = clean_progress_detail(command);
    const bool outside = category == AgentCommandCategory::machine_inspection;
    if (!completed) return note(texts.started, std::move(summary), outside);

    const auto exit_code = signed_exit_code(item);
    // Either sign is enough: the status text or a code other than zero. A missing status compares
    // unequal and so does not fail the command.
    bool failed = text_member(item, "status") == std::optional<std::string>("failed") ||
                  (exit_code && *exit_code != 0);
    // Code 1 counts as completed when is_no_match_exit accepts the command, even if the status
    // says failed. An absent code never equals 1.
    if (failed && exit_code == 1 && agent::is_no_match_exit(command, 1)) failed = false;
    if (!failed) return note(texts.completed, std::move(summary), outside);
    if (!exit_code) return note(texts.failed, std::move(summary), outside);
    // The low 32 bits make the signed and unsigned forms of a code equal: -1073741510 and
    // 3221225786 both become 0xC000013A. Its upper half is 0xC000, so no note is sent at all.
    const auto low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*exit_code) & 0xFFFFFFFFu);
    if ((low >> 16) == 0xC000u) return std::nullopt;
    const auto code = std::to_string(*exit_code);
    // Added after the cleaning, so the 160-character cut cannot remove the code: "npm test · 退出码
    // 2".
    std::string detail = summary ? *summary + " · 退出码 " + code : "退出码 " + code;
    return note(texts.failed, std::move(detail), outside);
}

std::optional<CodexProgressNote> file_change_note(const Json& item, std::string_view root) {
    const auto changes = item.is_object() && item.contains("changes") && item["changes"].is_array()
                             ? item["changes"]
                             : Json::array();
    // The whole list is searched for an outside path before any name is collected, so one outside
    // file at the end still wins over project files listed earlier.
    for (const auto& change : changes) {
        const auto path = text_member(change, "path");
        if (path && is_outside_project_path(*path, root)) {
            return note("正在修改目标项目之外的文件", clean_progress_detail(*path), true);
        }
    }
    std::string names;
    int count = 0;
    for (const auto& change : changes) {
        // Only usable names count towards the three. Changes without a path or a file name are
        // skipped, and src/x.ts with lib/y.ts gives "x.ts、y.ts".
        if (count == 3) break;
        const auto path = text_member(change, "path");
        if (!path) continue;
        const auto name = std::filesystem::path(*path).filename().string();
        if (name.empty()) continue;
        if (count++ > 0) names += "、";
        names += name;
    }
    if (count == 0) return std::nullopt;
    return note("正在修改项目", clean_progress_detail(names));
}

std::optional<CodexProgressNote> item_note(const Json& event, bool completed, std::string_view root) {
    // The conditional yields a value, either a copy of the item or null, and the reference keeps
    // it alive to the end of the function. A null item has no type and ends below without a note.
    const Json& item = event.contains("item") ? event["item"] : Json();
    const auto kind = text_member(item, "type");
    if (!kind) return std::nullopt;
    if (*kind == "error") return note("智能体执行遇到问题", clean_member(item, "message"));
    if (*kind == "command_execution") return command_note(item, completed, root);
    // Errors and commands above are noted at both start and end; the kinds below are noted only
    // once they are complete, which avoids saying the same thing twice.
    if (!completed) return std::nullopt;
    if (*kind == "reasoning") return note("正在梳理下一步操作", clean_member(item, "text"));
    if (*kind == "todo_list") {
        const auto it = item.find("items");
        if (it != item.end() && it->is_array() && !it->empty()) {
            return note("正在整理执行计划", std::to_string(it->size()) + " 项任务");
        }
        return note("正在整理执行计划");
    }
    if (*kind == "web_search") return note("正在查找资料", clean_member(item, "query"));
    if (*kind == "file_change") return file_change_note(item, root);
    if (*kind == "agent_message") {
        const auto text = text_member(item, "text");
        // A structured answer is meant to be parsed, not read, so it gives no note at all instead
        // of one without detail.
        if (!text || is_structured_agent_message(*text)) return std::nullopt;
        return note("正在生成说明", clean_progress_detail(*text));
    }
    return std::nullopt;
}

}  // namespace

// Calling an empty std::function throws, so this test is what makes an empty sender discard the
// note.
void send_progress_note(const CodexProgressSender& sender, CodexProgressNote note) {
    if (sender) sender(std::move(note));
}

// Relative paths and drive-letter paths are never outside, as they do not begin with a slash. With
// the root /home/u/shop, /home/u/shop/a.ts is inside and /home/u/shop2/a.ts outside. An empty root
// skips that test, leaving only the system folders as exceptions.
bool is_outside_project_path(std::string_view path, std::string_view project_root) {
    if (path.empty() || path[0] != '/') return false;
    if (!project_root.empty() && is_inside(path, project_root)) return false;
    for (const auto folder : kSystemFolders) {
        if (is_inside(path, folder)) return false;
    }
    return true;
}

// The first rule that matches wins, so the order is part of the result: inspection programs,
// outside paths, known programs, build tools with a fitting word, then loose substrings of the
// whole command.
AgentCommandCategory classify_agent_command(std::string_view command, std::string_view project_root) {
    const std::string inner = agent::strip_shell_wrapper(command);
    const std::string lower = text::ascii_lower(inner);
    const std::string program = first_command_program(inner);

    static constexpr auto kInspection = std::to_array<std::string_view>({
        "ps", "lsof", "pgrep", "pkill", "dmesg", "scutil", "sw_vers", "netstat", "launchctl", "system_profiler"});
    if (one_of(program, kInspection)) return AgentCommandCategory::machine_inspection;

    const auto words = shell_words(inner);
    // Starts at 1 because the program itself may be installed anywhere; only what it is given
    // counts. This runs before the lookup list, so cat /srv/log is machine inspection although cat
    // is a lookup program.
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string_view word = words[i];
        if (is_switch_word(word)) continue;
        if (is_outside_project_path(word, project_root)) return AgentCommandCategory::machine_inspection;
        // Catches options such as --config=/srv/app.toml, where the word does not start with a
        // slash but the value after the first "=" does.
        if (const auto eq = word.find('='); eq != std::string_view::npos &&
                                            is_outside_project_path(word.substr(eq + 1), project_root)) {
            return AgentCommandCategory::machine_inspection;
        }
    }

    static constexpr auto kLookup = std::to_array<std::string_view>({
        "rg", "ls", "dir", "cat", "sed", "git", "grep", "find", "head", "tail", "type", "where", "findstr",
        "test-path", "get-content", "get-childitem", "select-string"});
    if (one_of(program, kLookup)) return AgentCommandCategory::project_lookup;
    if (program == "tsc" || program == "clippy") return AgentCommandCategory::verification;
    static constexpr auto kPage = std::to_array<std::string_view>({"curl", "open", "chrome", "chromium", "playwright"});
    if (one_of(program, kPage)) return AgentCommandCategory::page_check;

    static constexpr auto kBuildTools = std::to_array<std::string_view>({
        "npm", "npx", "bun", "mvn", "yarn", "pnpm", "jest", "node", "deno", "make", "cargo", "cmake", "python",
        "pytest", "vitest", "dotnet", "gradle", "go"});
    // The tool alone does not decide: npm run build is verification, while npm install matches no
    // later rule either and ends as page_or_project.
    if (one_of(program, kBuildTools) &&
        contains_any(lower, {"test", "build", "check", "lint", "typecheck", "tsc", "clippy", "compile"})) {
        return AgentCommandCategory::verification;
    }
    // Substrings catch programs in later segments: cd web && curl localhost has cd as its program
    // but is a page check. Page words are tried before lookup words, so cd web && rg http is a
    // page check as well.
    if (contains_any(lower, {"curl", "http", "browser", "playwright", "chrom", "open "})) {
        return AgentCommandCategory::page_check;
    }
    if (contains_any(lower, {"rg ", "find ", "findstr ", "ls ", "dir ", "cat ", "sed ", "head ", "tail ", "git "})) {
        return AgentCommandCategory::project_lookup;
    }
    return AgentCommandCategory::page_or_project;
}

// One pass per marker, each over the result of the one before. "token=sk-abc" first becomes
// "token=sk-[已隐藏]" and, in the later token= pass, "token=[已隐藏]".
std::string redact_agent_log_text(std::string_view input) {
    std::string current(input);
    for (const auto marker : kSecretMarkers) {
        // Made again for every marker because the last pass may have changed the length. Lowering
        // only ASCII keeps the byte positions equal, so offsets found here are valid in current.
        const std::string lower = text::ascii_lower(current);
        std::string out;
        out.reserve(current.size());
        std::size_t at = 0;
        while (true) {
            const auto found = lower.find(marker, at);
            if (found == std::string::npos) break;
            std::size_t value = found + marker.size();
            while (value < current.size() && (current[value] == ' ' || current[value] == '\t')) ++value;
            std::size_t end = value;
            while (end < current.size()) {
                const char c = current[end];
                if (c == '"' || c == '&' || c == '\'' || c == ',' || c == ';') break;
                if (white_space_length_at(current, end) > 0) break;
                ++end;
            }
            // Copies the marker and the blanks after it in their original case, so the reader
            // still sees what kind of value was hidden: "password=abc&user=x" becomes
            // "password=[已隐藏]&user=x".
            out.append(current, at, value - at);
            if (end > value) out += "[已隐藏]";
            // The end lies at or after the end of the marker, so the search moves forward even
            // when the value is empty.
            at = end;
        }
        out.append(current, at, std::string::npos);
        current = std::move(out);
    }
    return current;
}

// Counts scalar values, not bytes, so a multi-byte character is not split. The ellipsis comes on
// top of n: "abcdef" with 3 gives "abc…", while "abc" stays as it is.
std::string truncate_chars_with_ellipsis(std::string_view input, std::size_t n) {
    const auto trimmed = trim_white_space(input);
    if (text::scalar_count(trimmed) <= n) return std::string(trimmed);
    return std::string(text::scalar_prefix(trimmed, n)) + "…";
}

std::optional<std::string> clean_progress_detail(std::string_view input) {
    std::string joined;
    std::size_t at = 0;
    bool pending_space = false;
    while (at < input.size()) {
        if (const auto space = white_space_length_at(input, at); space > 0) {
            // A space is written only when another character follows, so leading and trailing
            // white space vanish: "  a \n b " becomes "a b".
            pending_space = !joined.empty();
            at += space;
            continue;
        }
        if (pending_space) joined += ' ';
        pending_space = false;
        joined += input[at++];
    }
    if (joined.empty()) return std::nullopt;
    const auto lower = text::ascii_lower(joined);
    for (const auto noise : kDetailNoise) {
        if (lower.find(noise) != std::string::npos) return std::nullopt;
    }
    // Backslashes are collapsed first, then secrets replaced, then the text cut, so the 160
    // characters are counted on the text the user will see.
    auto result = truncate_chars_with_ellipsis(redact_agent_log_text(agent::collapse_doubled_backslashes(joined)), 160);
    if (result.empty()) return std::nullopt;
    return result;
}

bool is_structured_agent_message(std::string_view input) {
    std::size_t at = 0;
    while (at < input.size()) {
        const auto space = white_space_length_at(input, at);
        if (space == 0) break;
        at += space;
    }
    const auto text = input.substr(at);
    // The two keys are looked for anywhere, which also catches an answer with prose in front of
    // its JSON.
    return text.starts_with('{') || text.starts_with('[') || text.starts_with("```") ||
           text.find("\"playbook\"") != std::string_view::npos || text.find("\"scenarioStatus\"") != std::string_view::npos;
}

std::optional<CodexProgressNote> codex_event_progress_text(const Json& event, std::string_view project_root) {
    const auto type = text_member(event, "type");
    if (!type) return std::nullopt;
    if (*type == "thread.started") return note("正在连接探索智能体");
    if (*type == "turn.started") return note("正在分析页面与项目资料");
    if (*type == "turn.completed") return note("智能体已完成本轮处理");
    if (*type == "error" || *type == "turn.failed") {
        std::optional<std::string> detail;
        if (event.contains("error")) {
            if (auto message = text_member(event["error"], "message")) detail = clean_progress_detail(*message);
        }
        if (!detail) {
            // The top-level message is used only if there is no nested message text. A nested one
            // that the cleaning dropped leaves the note without detail.
            const bool nested = event.contains("error") && text_member(event["error"], "message");
            if (!nested) detail = clean_member(event, "message");
        }
        return note("智能体执行遇到问题", std::move(detail));
    }
    if (*type == "item.started") return item_note(event, false, project_root);
    if (*type == "item.completed") return item_note(event, true, project_root);
    return std::nullopt;
}

}  // namespace qorva::exploration
