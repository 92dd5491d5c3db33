#include "services/exploration/agent_codex/answer_json.hpp"

#include <algorithm>

#include "services/llm/json_answer.hpp"
#include "core/text.hpp"

namespace qorva::exploration {

namespace {

constexpr std::string_view kFence = "```";

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// One JSON value; only JSON white space may follow it.
std::variant<Json, std::string> read_value(std::string_view text) {
    try {
        return parse_json_strict(text);
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
}

// Candidate 2: the body between the first fence's line and the last fence.
std::string fenced_body(std::string_view t) {
    const auto first = t.find(kFence);
    if (first == std::string_view::npos) return std::string(t);
    std::size_t start = first + kFence.size();
    if (const auto line = t.find('\n', start); line != std::string_view::npos) start = line + 1;
    auto rest = t.substr(start);
    if (const auto last = rest.rfind(kFence); last != std::string_view::npos) rest = rest.substr(0, last);
    return std::string(trim_white_space(rest));
}

// Pass 1: inside strings copy; outside, drop non-ASCII non-white-space
// characters and put a comma before a string that follows a value.
std::string repair_pass_one(std::string_view c) {
    std::string out;
    out.reserve(c.size() + 8);
    bool in_string = false;
    bool escaped = false;
    char last = 0;
    text::Utf8Reader reader(c);
    while (!reader.done()) {
        const auto begin = reader.position();
        const char32_t cp = reader.next();
        const auto bytes = c.substr(begin, reader.position() - begin);
        if (in_string) {
            out += bytes;
            if (escaped) {
                escaped = false;
            } else if (cp == U'\\') {
                escaped = true;
            } else if (cp == U'"') {
                in_string = false;
            }
            continue;
        }
        if (cp == U'"') {
            if (last == '"' || last == ']' || last == '}' || is_ascii_alnum(last)) out += ',';
            out += '"';
            last = '"';
            in_string = true;
            continue;
        }
        if (cp < 0x80) {
            out += bytes;
            if (!is_white_space(cp)) last = static_cast<char>(cp);
            continue;
        }
        if (is_white_space(cp)) out += bytes;
    }
    return out;
}

// Pass 2: outside strings a comma right before "}" or "]" goes.
std::string repair_pass_two(std::string_view c) {
    std::string out;
    out.reserve(c.size());
    bool in_string = false;
    bool escaped = false;
    for (std::size_t i = 0; i < c.size(); ++i) {
        const char ch = c[i];
        if (in_string) {
            out += ch;
            if (escaped) {
                escaped = false;
            } else if (ch == '\\') {
                escaped = true;
            } else if (ch == '"') {
                in_string = false;
            }
            continue;
        }
        if (ch == '"') in_string = true;
        if (ch == ',') {
            std::size_t next = i + 1;
            while (next < c.size()) {
                const auto space = white_space_length_at(c, next);
                if (space == 0) break;
                next += space;
            }
            if (next < c.size() && (c[next] == '}' || c[next] == ']')) continue;
        }
        out += ch;
    }
    return out;
}

}  // namespace

std::string repair_json_text(std::string_view text) { return repair_pass_two(repair_pass_one(text)); }

void push_unique_candidate(std::vector<std::string>& list, std::string_view text) {
    if (trim_white_space(text).empty()) return;
    if (std::find(list.begin(), list.end(), text) != list.end()) return;
    list.emplace_back(text);
}

std::optional<std::string> first_balanced_json_object(std::string_view text) {
    const auto span = first_brace_span(text);
    if (!span) return std::nullopt;
    return std::string(*span);
}

std::variant<Json, JsonAnswerFault> extract_json_object(std::string_view answer) {
    const auto t = trim_white_space(answer);
    if (t.empty()) return JsonAnswerFault{"输出为空"};

    std::vector<std::string> candidates;
    push_unique_candidate(candidates, t);
    const bool fenced = t.find(kFence) != std::string_view::npos;
    const std::string body = fenced_body(t);
    push_unique_candidate(candidates, body);
    if (auto braces = first_balanced_json_object(fenced ? std::string_view(body) : t)) {
        push_unique_candidate(candidates, *braces);
    }
    if (auto braces = first_balanced_json_object(t)) push_unique_candidate(candidates, *braces);

    std::string last_error;
    for (const auto& candidate : candidates) {
        const auto c = trim_white_space(candidate);
        auto read = read_value(c);
        if (auto* value = std::get_if<Json>(&read)) return std::move(*value);
        const auto repaired = repair_json_text(c);
        if (repaired != c) {
            auto second = read_value(repaired);
            if (auto* value = std::get_if<Json>(&second)) return std::move(*value);
        }
        last_error = std::get<std::string>(std::move(read));
    }
    return JsonAnswerFault{std::move(last_error)};
}

std::string retry_prompt_after_invalid_json(std::string_view previous_output, std::string_view parse_error) {
    const auto previous = text::scalar_prefix(trim_white_space(previous_output), 6000);
    std::string prompt = "上一次输出不是合法 JSON：";
    prompt += parse_error;
    prompt +=
        "\n请重新输出。只返回符合 output schema 的 JSON 对象，不要 Markdown 代码围栏、解释或前后说明。\n"
        "特别检查：对象和数组之间必须有逗号，字符串外不能出现中文标点。\n\n上一次输出：\n";
    prompt += previous;
    return prompt;
}

}  // namespace qorva::exploration
