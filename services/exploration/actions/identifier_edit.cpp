/*
 * Changes stable identifier attributes in one start tag of a project source file and refuses edits
 * that touch anything else. apply_identifier_edit drives it: the fragments `before` and `after`
 * are checked as text first, then the path is resolved inside the project, and the file is read,
 * searched for exactly one occurrence of `before` and replaced as a whole. The comparison rests on
 * walk_stable_identifiers, which finds the attributes; one user collects them, the other cuts them
 * out so that the remainders can be compared. The JSON functions at the end convert the input, the
 * result and the input's schema.
 */
#include "services/exploration/actions/identifier_edit.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace qorva::exploration {
namespace {

namespace fs = std::filesystem;

// The attributes an edit may add or change. The scanner, the comparison and the change search all
// follow this list, while the error text in apply_identifier_edit spells the names out separately.
constexpr std::array<std::string_view, 3> kStableNames = {"data-testid", "aria-label", "role"};

// The code points with Unicode's White_Space property, so a no-break or ideographic space
// separates attributes just as a plain one does.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point starting at `pos` and its length in bytes.
std::pair<char32_t, std::size_t> code_point_at(std::string_view text, std::size_t pos) {
    text::Utf8Reader reader(text.substr(pos));
    const char32_t c = reader.next();
    return {c, reader.position()};
}

// The code point ending just before `pos`.
char32_t code_point_before(std::string_view text, std::size_t pos) {
    // `pos` must be greater than 0, or the subtraction wraps around. Continuation bytes (10xxxxxx)
    // are stepped over to reach the lead byte: for "é" (C3 A9) ending at 2, `start` goes from 1 to
    // 0.
    std::size_t start = pos - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    return code_point_at(text, start).first;
}

bool space_at(std::string_view text, std::size_t pos) { return is_unicode_space(code_point_at(text, pos).first); }

std::size_t skip_spaces(std::string_view text, std::size_t pos) {
    while (pos < text.size()) {
        const auto [c, length] = code_point_at(text, pos);
        if (!is_unicode_space(c)) break;
        pos += length;
    }
    return pos;
}

std::string_view trim_spaces(std::string_view text) {
    std::size_t begin = skip_spaces(text, 0);
    std::size_t end = text.size();
    // Takes off one whole code point per round. For a trailing U+3000 (E3 80 80) `end` moves back
    // three bytes to the lead byte, so no half character is left behind.
    while (end > begin && is_unicode_space(code_point_before(text, end))) {
        --end;
        while (end > begin && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    }
    return text.substr(begin, end - begin);
}

std::string_view trim_trailing_spaces(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && is_unicode_space(code_point_before(text, end))) {
        --end;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    }
    return text.substr(0, end);
}

bool is_quote(char c) { return c == '"' || c == '\'' || c == '`'; }

// `name` is the input field's name and appears in the message. A text of whitespace alone counts
// as empty, and the maximum is in bytes, not characters.
void check_edit_text_field(std::string_view name, std::string_view text, std::size_t maximum) {
    if (trim_spaces(text).empty()) throw bad_request_with_detail("exploration.identifierEditInvalid", std::string(name) + " 不能为空");
    if (text.size() > maximum) {
        throw bad_request_with_detail("exploration.identifierEditInvalid",
                                      std::string(name) + " 超过 " + std::to_string(maximum) + " 字节");
    }
}

// The value span after an attribute name: "=" and a quoted text, a braced
// expression or a bare run.
std::optional<std::pair<std::size_t, std::size_t>> scan_attribute_assignment(std::string_view text, std::size_t pos) {
    // The span returned is half-open and includes the quotes or braces: for ` = "ok">` it covers
    // `"ok"`, with the spaces around "=" skipped. No "=" or an unclosed value gives no span.
    pos = skip_spaces(text, pos);
    if (pos >= text.size() || text[pos] != '=') return std::nullopt;
    pos = skip_spaces(text, pos + 1);
    if (pos >= text.size()) return std::nullopt;
    const char first = text[pos];
    if (first == '"' || first == '\'') {
        for (std::size_t i = pos + 1; i < text.size(); ++i) {
            // A backslash hides the character after it, so an escaped quote does not end the
            // value.
            if (text[i] == '\\') {
                ++i;
            } else if (text[i] == first) {
                return std::make_pair(pos, i + 1);
            }
        }
        return std::nullopt;
    }
    if (first == '{') {
        // Braces are counted outside quoted text only. In `{f({a: "}"})}` the depth rises to 2,
        // the brace within the quotes is ignored, and the span ends at the last brace, where the
        // depth is back to 0.
        int depth = 0;
        char quote = 0;
        for (std::size_t i = pos; i < text.size(); ++i) {
            const char c = text[i];
            if (quote) {
                if (c == '\\') ++i;
                else if (c == quote) quote = 0;
            } else if (is_quote(c)) {
                quote = c;
            } else if (c == '{') {
                ++depth;
            } else if (c == '}' && --depth == 0) {
                return std::make_pair(pos, i + 1);
            }
        }
        return std::nullopt;
    }
    std::size_t end = pos;
    // A bare value ends at whitespace, "/" or ">": `role=button/>` gives `button`. The step is a
    // whole code point, so space_at is asked at character starts.
    while (end < text.size() && text[end] != '/' && text[end] != '>' && !space_at(text, end)) {
        end += code_point_at(text, end).second;
    }
    if (end == pos) return std::nullopt;
    return std::make_pair(pos, end);
}

// `at` stays npos when nothing was found. `name` points into kStableNames and needs no owner.
struct FoundName {
    std::size_t at = std::string_view::npos;
    std::string_view name;
};

// Gives the earliest match among the names, which is what keeps the walk in text order. npos is
// the largest value, so the first real hit replaces it.
FoundName next_stable_name(std::string_view text, std::size_t from) {
    FoundName found;
    for (const auto name : kStableNames) {
        const auto at = text.find(name, from);
        if (at < found.at) found = {at, name};
    }
    return found;
}

// Rules out names that are part of longer ones: `data-role` fails on the "-" before it,
// `aria-labelledby` on the "l" after `aria-label`. A name at the very start or end of the text is
// accepted.
bool is_attribute_occurrence(std::string_view text, const FoundName& found) {
    if (found.at > 0) {
        const char32_t before = code_point_before(text, found.at);
        if (before != '<' && !is_unicode_space(before)) return false;
    }
    const std::size_t end = found.at + found.name.size();
    return end >= text.size() || text[end] == '=' || space_at(text, end);
}

// Calls `on_attribute(found, value_begin, value_end)` for every stable
// identifier attribute with a value, in text order.
template <class OnAttribute>
void walk_stable_identifiers(std::string_view text, OnAttribute&& on_attribute) {
    std::size_t pos = 0;
    while (true) {
        const FoundName found = next_stable_name(text, pos);
        if (found.at == std::string_view::npos) return;
        const std::size_t name_end = found.at + found.name.size();
        if (is_attribute_occurrence(text, found)) {
            if (const auto span = scan_attribute_assignment(text, name_end)) {
                on_attribute(found, span->first, span->second);
                // Continues behind the value, so a name inside it is not taken for an attribute:
                // `aria-label="the role = x"` yields one attribute, not two.
                pos = span->second;
                continue;
            }
        }
        // Not an attribute, or one without a value: only the name is skipped. `pos` grows in both
        // cases, so the walk ends.
        pos = name_end;
    }
}

// Letters outside ASCII count as part of a word, so a keyword glued to a Chinese character is not
// seen as a keyword, while one next to punctuation from the ranges below is.
bool is_word_code_point(char32_t c) {
    if (c < 0x80) return std::isalnum(static_cast<int>(c)) || c == '_';
    if (is_unicode_space(c)) return false;
    // Punctuation blocks: a keyword next to "，" is still its own word.
    const bool punctuation = (c >= 0x2000 && c <= 0x206F) || (c >= 0x3000 && c <= 0x303F) ||
                             (c >= 0xFF00 && c <= 0xFF0F) || (c >= 0xFF1A && c <= 0xFF20) ||
                             (c >= 0xFF3B && c <= 0xFF40) || (c >= 0xFF5B && c <= 0xFF65) || c == 0xA0 ||
                             (c >= 0x80 && c <= 0xBF);
    return !punctuation;
}

std::vector<std::string> path_components(std::string_view path) {
    std::vector<std::string> out;
    for (const auto piece : text::split_keeping_empty(path, "/\\")) out.emplace_back(piece);
    return out;
}

// The edited source replaces the file in one step, keeping its mode.
void write_source_atomically(const fs::path& target, std::string_view content) {
    if (target.parent_path().empty()) throw bad_request("exploration.identifierEditPath");
    try {
        replace_file_atomic(target, content);
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
}

// Reads the target through a descriptor that refuses a link, so the checks
// and the read concern the same regular file.
std::string read_target(const fs::path& target) {
    // O_NOFOLLOW makes open fail with ELOOP when the last path component is a symbolic link; that
    // case gets the same message as any other target that is not a regular file.
    const int fd = ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) throw bad_request_with_detail("exploration.identifierEditPath", "目标路径不是普通文件");
        throw bad_request_with_detail("exploration.identifierEditPath",
                                      std::string("无法读取目标源码文件：") + std::strerror(errno));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        throw bad_request_with_detail("exploration.identifierEditPath", "无法读取目标源码文件");
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        throw bad_request_with_detail("exploration.identifierEditPath", "目标路径不是普通文件");
    }
    if (static_cast<std::uintmax_t>(info.st_size) > kEditFileMaxBytes) {
        ::close(fd);
        throw bad_request_with_detail("exploration.identifierEditPath", "目标源码文件超过 2 MiB，拒绝自动修改");
    }
    std::string content;
    std::array<char, 65536> buffer{};
    while (true) {
        const auto n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            // A signal interrupted the read before it delivered data; it is simply tried again.
            if (errno == EINTR) continue;
            ::close(fd);
            throw bad_request_with_detail("exploration.identifierEditPath", "无法读取目标源码文件");
        }
        if (n == 0) break;
        content.append(buffer.data(), static_cast<std::size_t>(n));
        // The size is checked again while reading, because the file may have grown since fstat. At
        // most one buffer is held beyond the limit.
        if (content.size() > kEditFileMaxBytes) {
            ::close(fd);
            throw bad_request_with_detail("exploration.identifierEditPath", "目标源码文件超过 2 MiB，拒绝自动修改");
        }
    }
    ::close(fd);
    return content;
}

bool valid_utf8(std::string_view content) {
    text::Utf8Reader reader(content);
    while (!reader.done()) {
        bool valid = true;
        reader.next(&valid);
        if (!valid) return false;
    }
    return true;
}

// Returns the name and value of the attribute that the edit adds or changes. `a` holds the
// attributes of `after`, `b` those of `before`; adding and changing are allowed, while dropping
// one or naming one twice in `after` is refused.
std::pair<std::string, std::string> find_changed_stable_identifier(std::string_view before, std::string_view after) {
    const auto a = collect_stable_identifiers(after);
    const auto b = collect_stable_identifiers(before);
    auto count_in = [](const auto& list, const std::string& name) {
        return std::count_if(list.begin(), list.end(), [&](const auto& entry) { return entry.first == name; });
    };
    for (const auto& entry : a) {
        if (count_in(a, entry.first) > 1) {
            throw bad_request_with_detail("exploration.identifierEditInvalid", "after 中稳定标识 " + entry.first + " 重复出现");
        }
    }
    for (const auto& entry : b) {
        if (count_in(a, entry.first) == 0) {
            throw bad_request_with_detail("exploration.unsafeCodeChange", "不允许删除稳定标识 " + entry.first);
        }
    }
    // The first difference in the order of `after` is the one reported in the result and the log.
    // An attribute missing from `before` counts as changed. The pointer refers into `a`, which
    // lives until the copy is returned.
    const std::pair<std::string, std::string>* changed = nullptr;
    for (const auto& entry : a) {
        const auto old = std::find_if(b.begin(), b.end(), [&](const auto& e) { return e.first == entry.first; });
        if (old == b.end() || old->second != entry.second) {
            changed = &entry;
            break;
        }
    }
    // Reached when the texts differ but the identifiers do not, for example `<a role="x">` against
    // the same tag with two spaces before `role`.
    if (!changed) throw bad_request("exploration.identifierEditInvalid");
    const std::string& value = changed->second;
    // The length test keeps a single quote character from counting as both opening and closing
    // one. Together with the test below, `""` and `{ }` are refused as empty and a bare
    // `role=button` as unquoted.
    const bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front();
    const bool braced = value.size() >= 2 && value.front() == '{' && value.back() == '}';
    if ((!quoted && !braced) || trim_spaces(std::string_view(value).substr(1, value.size() - 2)).empty()) {
        throw bad_request_with_detail("exploration.identifierEditSyntax",
                                      "稳定标识 " + changed->first + " 的值必须是非空字符串或 JSX 表达式");
    }
    return *changed;
}

}  // namespace

// Walks the fragment once with a stack of open brackets and the current quote; anything within
// quotes is skipped. It must be one start tag and nothing more, so the replacement cannot bring in
// element content or a second tag.
void check_start_tag_syntax(std::string_view name, std::string_view fragment) {
    const std::string n(name);
    // Throws on every call, so the code after a fail() can rely on the condition it tested, such
    // as the non-empty stack before pop_back.
    auto fail = [&](const std::string& detail) { throw bad_request_with_detail("exploration.identifierEditSyntax", detail); };
    const std::string_view text = trim_spaces(fragment);
    if (text.empty() || text.front() != '<' || text.starts_with("</")) fail(n + " 必须是完整元素起始标签，并以 < 开头");
    char quote = 0;
    bool escaped = false;
    std::vector<char> brackets;
    std::size_t end = std::string_view::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == quote) quote = 0;
            continue;
        }
        if (is_quote(c)) {
            quote = c;
        } else if (c == '(' || c == '[' || c == '{') {
            brackets.push_back(c);
        } else if (c == ')' || c == ']' || c == '}') {
            const char opener = c == ')' ? '(' : c == ']' ? '[' : '{';
            if (brackets.empty() || brackets.back() != opener) fail(n + " 的括号不匹配");
            brackets.pop_back();
        } else if (c == '>' && brackets.empty()) {
            if (end != std::string_view::npos) fail(n + " 含有多个顶层结束符 >，只能修改一个起始标签");
            end = i;
        }
    }
    if (quote) fail(n + " 含未闭合的字符串");
    if (!brackets.empty()) fail(n + " 含未闭合的括号或表达式");
    if (end == std::string_view::npos) fail(n + " 缺少起始标签结束符 >");
    if (!trim_spaces(text.substr(end + 1)).empty()) fail(n + " 在起始标签后还有额外内容");
}

// Values keep their quotes or braces: `<a role="tab">` gives the pair `role` and `"tab"`. Changing
// `"tab"` to `{'tab'}` is therefore a difference.
std::vector<std::pair<std::string, std::string>> collect_stable_identifiers(std::string_view fragment) {
    std::vector<std::pair<std::string, std::string>> out;
    walk_stable_identifiers(fragment, [&](const FoundName& found, std::size_t begin, std::size_t end) {
        out.emplace_back(std::string(found.name), std::string(trim_spaces(fragment.substr(begin, end - begin))));
    });
    return out;
}

// The whitespace before an attribute goes with it, so adding one leaves no trace: `<b role="tab"
// id="x">` and `<b id="x">` both come out as `<b id="x">`. The rest of the text is copied byte for
// byte.
std::string strip_stable_identifiers(std::string_view fragment) {
    std::string out;
    std::size_t copied = 0;
    walk_stable_identifiers(fragment, [&](const FoundName& found, std::size_t, std::size_t end) {
        out += trim_trailing_spaces(fragment.substr(copied, found.at - copied));
        copied = end;
    });
    out += fragment.substr(copied);
    return out;
}

// Compares whole words: "const" is found, "constant" and "outlet" are not. Attribute values are
// searched too, so a label containing the word "let" also counts.
bool contains_declaration_keyword(std::string_view fragment) {
    std::size_t pos = 0;
    std::string word;
    auto is_keyword = [](const std::string& w) { return w == "let" || w == "var" || w == "const" || w == "function"; };
    while (pos < fragment.size()) {
        const auto [c, length] = code_point_at(fragment, pos);
        if (is_word_code_point(c)) {
            word.append(fragment.substr(pos, length));
        } else {
            if (is_keyword(word)) return true;
            word.clear();
        }
        pos += length;
    }
    // A keyword at the very end has no separator after it to trigger the check in the loop.
    return is_keyword(word);
}

// True when the fragments are identical apart from stable identifiers and neither holds a
// declaration keyword. Other differences, even in spacing between the remaining attributes, make
// it false.
bool compare_stable_identifiers(std::string_view before, std::string_view after) {
    if (strip_stable_identifiers(before) != strip_stable_identifiers(after)) return false;
    return !contains_declaration_keyword(before) && !contains_declaration_keyword(after);
}

// Judges the written path alone, without looking at the disk: it must be relative, free of "..",
// and name a source file that is not a test, configuration or manifest file or below one of the
// excluded folders. Links and existence are left to resolve_edit_target.
bool is_editable_source_path(std::string_view path) {
    const std::string_view trimmed = trim_spaces(path);
    if (trimmed.empty() || trimmed.front() == '/' || trimmed.front() == '\\' || text::starts_with_drive(trimmed)) {
        return false;
    }
    std::vector<std::string> components;
    bool first = true;
    for (auto& piece : path_components(trimmed)) {
        // A leading "." is refused, so "./src/App.vue" fails; further in, "." and empty pieces are
        // dropped and "src//App.vue" passes.
        if (first && piece == ".") return false;
        first = false;
        if (piece == "..") return false;
        if (piece.empty() || piece == ".") continue;
        components.push_back(std::move(piece));
    }
    if (components.empty()) return false;
    const std::string& name = components.back();
    const std::string lower = text::ascii_lower(name);
    // Matched anywhere in the lowercased file name: "App.Test.tsx" is refused for ".test.", while
    // "latest.ts" passes.
    for (const auto part : {".test.", ".spec.", ".stories.", ".setup.", ".config."}) {
        if (lower.find(part) != std::string::npos) return false;
    }
    if (lower.ends_with("setuptests.ts") || lower.ends_with("setuptests.tsx")) return false;
    for (const auto base : {"test", "tests", "spec", "specs", "e2e", "fixture", "fixtures"}) {
        for (const auto extension : {".ts", ".tsx", ".js", ".jsx", ".vue", ".svelte"}) {
            if (lower == std::string(base) + extension) return false;
        }
    }
    for (const auto manifest : {"yarn.lock", "bun.lockb", "cargo.toml", "cargo.lock", "package.json", "tsconfig.json",
                                "pnpm-lock.yaml", "vite.config.ts", "next.config.js", "next.config.mjs",
                                "package-lock.json"}) {
        if (lower == manifest) return false;
    }
    for (const auto& component : components) {
        for (const auto banned : {"test", "tests", "__tests__", ".git", "dist", "target", "node_modules"}) {
            if (component == banned) return false;
        }
    }
    // The extension is taken from the name as written, so "App.TSX" is refused. It is the part
    // after the last dot: "a.d.ts" counts as "ts".
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string extension = name.substr(dot + 1);
    for (const auto allowed : {"ts", "tsx", "js", "jsx", "vue", "svelte", "html"}) {
        if (extension == allowed) return true;
    }
    return false;
}

fs::path resolve_edit_target(const fs::path& project_root, std::string_view path) {
    if (!is_editable_source_path(path)) throw bad_request("exploration.identifierEditPath");
    std::error_code error;
    // Both paths are made canonical, with links and ".." resolved, before they are compared. A
    // link inside the project that leads out of it therefore fails the component check below.
    const fs::path root = fs::canonical(project_root, error);
    if (error) throw bad_request_with_detail("exploration.identifierEditPath", "项目根目录不可用：" + error.message());
    const fs::path target = fs::canonical(root / fs::path(std::string(path)), error);
    if (error) {
        throw bad_request_with_detail("exploration.identifierEditPath", "目标源码文件不存在或不可访问：" + error.message());
    }
    // Component by component: "/root-other" is not inside "/root".
    auto r = root.begin();
    auto t = target.begin();
    for (; r != root.end(); ++r, ++t) {
        if (t == target.end() || *r != *t) throw bad_request("exploration.identifierEditPath");
    }
    // The target matched every component of the root and has none of its own, so it is the root
    // folder itself.
    if (t == target.end()) throw bad_request("exploration.identifierEditPath");
    return target;
}

// The checks on the request's texts come first and need no file access; nothing is written until
// all of them, the path rules and the search have passed. A refusal thus leaves the source as it
// was.
IdentifierEditResult apply_identifier_edit(const fs::path& project_root, bool allow_edits, IdentifierEditInput input) {
    if (!allow_edits) throw conflict("exploration.identifierEditDisabled");
    check_edit_text_field("path", input.path, kEditPathMaxBytes);
    check_edit_text_field("before", input.before, kEditFragmentMaxBytes);
    check_edit_text_field("after", input.after, kEditFragmentMaxBytes);
    if (input.before == input.after) {
        throw bad_request_with_detail("exploration.identifierEditInvalid", "before 与 after 相同，没有可应用的稳定标识修改");
    }
    // Must come before the comparison: the attribute scanner does not itself check that a fragment
    // is a single, well-formed tag.
    check_start_tag_syntax("before", input.before);
    check_start_tag_syntax("after", input.after);
    if (!compare_stable_identifiers(input.before, input.after)) {
        throw bad_request_with_detail("exploration.unsafeCodeChange",
                                      "替换内容超出稳定标识范围，只允许新增或修改 data-testid、aria-label、role");
    }
    auto [attribute, value] = find_changed_stable_identifier(input.before, input.after);
    const fs::path target = resolve_edit_target(project_root, input.path);

    std::error_code error;
    const auto status = fs::symlink_status(target, error);
    if (error) throw bad_request_with_detail("exploration.identifierEditPath", "无法读取目标源码文件：" + error.message());
    if (!fs::is_regular_file(status)) throw bad_request_with_detail("exploration.identifierEditPath", "目标路径不是普通文件");
    std::string content = read_target(target);
    if (!valid_utf8(content)) throw bad_request_with_detail("exploration.identifierEditPath", "目标源码文件不是 UTF-8 文本");

    // Counts matches that do not overlap and remembers the first. `before` is known to be
    // non-empty here, so the search position moves on each time. None or several are a conflict,
    // as the place to edit would be missing or ambiguous.
    std::size_t count = 0;
    std::size_t first = std::string::npos;
    for (std::size_t at = content.find(input.before); at != std::string::npos;
         at = content.find(input.before, at + input.before.size())) {
        if (count++ == 0) first = at;
    }
    if (count == 0) throw conflict_with_detail("exploration.identifierEditConflict", "before 在目标文件中不存在，请先重新读取源码");
    if (count > 1) {
        throw conflict_with_detail("exploration.identifierEditConflict",
                                   "before 在目标文件中出现了 " + std::to_string(count) + " 次，请提供更精确的唯一片段");
    }
    // Only the matched bytes change; the rest of the file, line endings included, is written back
    // as read.
    content.replace(first, input.before.size(), input.after);
    write_source_atomically(target, content);

    logger("qorva::services::exploration::identifier_edit")
        ->info("stable identifier edit applied path={} attribute={} value={} reason={}", input.path, attribute, value,
               input.reason.value_or(""));
    // The path, attribute and value are moved out here, so the log entry above has to come first.
    // `changed` can be a plain true because equal fragments were refused at the start.
    return IdentifierEditResult{std::move(input.path), std::move(attribute), std::move(value), true, "passed"};
}

IdentifierEditInput deserialize_identifier_edit_input(const Json& value) {
    static constexpr std::string_view kName = "IdentifierEditInput";
    // The input may also come as an array in the order path, before, after, reason. Three elements
    // are enough; a missing or null fourth leaves the reason unset.
    if (value.is_array()) {
        if (value.size() < 3 || value.size() > 4) {
            // Two elements are reported as too few for the struct, five as more than the array may
            // hold.
            throw JsonShapeError("invalid length " + std::to_string(value.size()) + ", expected " +
                                 (value.size() < 3 ? "struct IdentifierEditInput with 4 elements" : "fewer elements in array"));
        }
        IdentifierEditInput input{json_value_as<std::string>(value[0], "[0]"), json_value_as<std::string>(value[1], "[1]"),
                                  json_value_as<std::string>(value[2], "[2]"), std::nullopt};
        if (value.size() == 4 && !value[3].is_null()) input.reason = json_value_as<std::string>(value[3], "[3]");
        return input;
    }
    if (!value.is_object()) detail::throw_type("", value, "struct IdentifierEditInput");
    RecordReader reader(value, kName);
    IdentifierEditInput input;
    input.path = reader.required<std::string>("path");
    input.before = reader.required<std::string>("before");
    input.after = reader.required<std::string>("after");
    input.reason = reader.optional<std::string>("reason");
    return input;
}

Json serialize_identifier_edit_result(const IdentifierEditResult& result) {
    Json out = Json::object();
    out["path"] = result.path;
    out["attribute"] = result.attribute;
    out["value"] = result.value;
    out["changed"] = result.changed;
    out["syntax"] = result.syntax;
    return out;
}

// Keeps in step with the reader above: three required texts, and a reason that may be left out or
// null.
Json identifier_edit_input_schema() {
    Json schema = Json::object();
    schema["type"] = "object";
    Json properties = Json::object();
    properties["after"] = Json{{"type", "string"}};
    properties["before"] = Json{{"type", "string"}};
    properties["path"] = Json{{"type", "string"}};
    properties["reason"] = Json{{"type", Json::array({"string", "null"})}, {"default", nullptr}};
    schema["properties"] = properties;
    schema["required"] = Json::array({"path", "before", "after"});
    return schema;
}

}  // namespace qorva::exploration
