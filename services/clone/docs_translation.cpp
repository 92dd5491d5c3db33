#include "services/clone/docs_translation.hpp"

#include <map>

#include <nlohmann/json.hpp>

#include "core/atomic_file.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "services/clone/clone_job.hpp"
#include "services/clone/translator.hpp"
#include "services/clone/work_folder.hpp"

namespace qorva {

namespace fs = std::filesystem;

namespace {

struct SidebarNodeEntry {
    std::size_t comment_line = 0;
    std::size_t entry_line = 0;
    std::string title;
    std::int64_t id = 0;
    std::optional<std::string> summary;
    std::optional<std::string> exploration_goal;
};

std::vector<std::string> split_sidebar_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        std::string line(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

std::optional<std::string> text_member(const Json& meta, const char* key) {
    if (!meta.is_object()) return std::nullopt;
    const auto found = meta.find(key);
    if (found == meta.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<std::int64_t> id_member(const Json& meta) {
    if (!meta.is_object()) return std::nullopt;
    const auto found = meta.find("id");
    if (found == meta.end() || !found->is_number_integer()) return std::nullopt;
    if (found->is_number_unsigned() && found->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        return std::nullopt;
    }
    return found->get<std::int64_t>();
}

std::vector<SidebarNodeEntry> collect_entries(const std::vector<std::string>& lines) {
    std::vector<SidebarNodeEntry> entries;
    std::optional<std::pair<std::size_t, Json>> pending;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view trimmed = trim_white_space(lines[i]);
        if (trimmed.starts_with("<!-- qorva-node:") && trimmed.ends_with("-->") && trimmed.size() >= 19) {
            if (auto parsed = parse_node_meta_line(lines[i])) pending = std::make_pair(i, std::move(parsed->second));
            continue;
        }
        if (!pending) continue;
        const auto parts = split_entry_line(lines[i]);
        if (!parts) continue;  // a blank line between comment and entry keeps the meta pending
        if (const auto id = id_member(pending->second)) {
            entries.push_back({pending->first, i, std::string(parts->title), *id, text_member(pending->second, "summary"),
                               text_member(pending->second, "explorationGoal")});
        }
        pending.reset();
    }
    return entries;
}

// Compact, members in ascending key order, "-->" escaped so the comment
// cannot end inside the JSON (as the docs store writes its meta comments).
std::string meta_comment_json(const Json& meta) {
    std::string text = to_sorted_json_text(meta);
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 3, "-->") == 0) {
            out += "--\\u003e";
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string translate_outline(const CloneTranslator& translator, const AppState& state, std::string_view job_id,
                              std::string_view source, std::string_view target, std::string_view text,
                              const std::stop_token& stop) {
    auto lines = split_sidebar_lines(text);
    const bool final_break = text.ends_with("\n");
    const auto entries = collect_entries(lines);
    std::map<std::int64_t, TranslatableNode> translated;
    for (std::size_t start = 0; start < entries.size(); start += kCloneNodeBatchSize) {
        ensure_clone_not_cancelled(state, job_id);
        std::vector<TranslatableNode> batch;
        for (std::size_t i = start; i < std::min(entries.size(), start + kCloneNodeBatchSize); ++i) {
            batch.push_back(TranslatableNode{entries[i].id, entries[i].title, entries[i].summary, entries[i].exploration_goal});
        }
        for (auto& node : translator.translate_nodes(state, source, target, batch, stop)) {
            translated[node.id] = std::move(node);
        }
    }
    for (const auto& entry : entries) {
        const auto found = translated.find(entry.id);
        if (found == translated.end()) continue;
        const auto& node = found->second;
        const auto parts = split_entry_line(lines[entry.entry_line]);
        lines[entry.entry_line] = std::string(parts->prefix) + node.title + std::string(parts->suffix);
        auto parsed = parse_node_meta_line(lines[entry.comment_line]);
        if (!parsed || !parsed->second.is_object()) continue;
        Json& meta = parsed->second;
        if (entry.summary) meta["summary"] = node.summary.value_or("");
        if (entry.exploration_goal) meta["explorationGoal"] = node.exploration_goal.value_or("");
        if (meta.contains("title")) meta["title"] = node.title;
        const std::string& old = lines[entry.comment_line];
        const auto comment = old.find("<!--");
        const std::string indent = comment == std::string::npos ? std::string() : old.substr(0, comment);
        lines[entry.comment_line] = indent + "<!-- qorva-node: " + meta_comment_json(meta) + " -->";
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    if (final_break) out += '\n';
    return out;
}

std::string translate_markdown_file(const CloneTranslator& translator, const AppState& state,
                                    std::string_view source, std::string_view target, std::string_view text,
                                    const std::stop_token& stop) {
    const std::size_t head = untranslated_head_length(text);
    if (head == 0) return translator.translate_markdown(state, source, target, std::string(text), stop);
    const std::string body(text.substr(head));
    std::string answer = translator.translate_markdown(state, source, target, body, stop);
    if (!trim_white_space(body).empty() && body.ends_with("\n") && !answer.ends_with("\n")) answer += '\n';
    return std::string(text.substr(0, head)) + answer;
}

}  // namespace

std::size_t untranslated_head_length(std::string_view text) {
    if (const auto offset = chapter_body_offset(text)) return *offset;
    std::size_t at = 0;
    while (at < text.size() && text.substr(at).starts_with("<!-- qorva-")) {
        const auto end = text.find('\n', at);
        at = end == std::string_view::npos ? text.size() : end + 1;
    }
    return at;
}

void translate_docs_file(const CloneTranslator& translator, const AppState& state, std::string_view job_id,
                         std::string_view source, std::string_view target, const fs::path& path,
                         std::stop_token stop) {
    std::string text;
    try {
        text = read_file_bytes(path);
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
    if (!is_valid_utf8(text)) throw internal_error_from("clone docs file is not UTF-8");
    const std::string translated = path.filename() == "_sidebar.md"
                                       ? translate_outline(translator, state, job_id, source, target, text, stop)
                                       : translate_markdown_file(translator, state, source, target, text, stop);
    try {
        write_file_atomic(path, translated);
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
}

}  // namespace qorva
