#include <algorithm>
#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "core/atomic_file.hpp"
#include "core/clock.hpp"
#include "core/file_stamp.hpp"
#include "core/json.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "services/docs_store/docs_file.hpp"
#include "services/docs_store/outline.hpp"
#include "services/products/folders/real_folders.hpp"

namespace qorva::docs_store {
namespace fs = std::filesystem;
namespace {

// The node id a link names: ".../chapters/<id>.md" or "chapters/<id>".
std::optional<std::int64_t> chapter_link_id(std::string_view target) {
    while (target.ends_with('/')) target.remove_suffix(1);
    if (target.find("/chapters/") == std::string_view::npos && !target.starts_with("chapters/")) return std::nullopt;
    auto segment = target.substr(target.rfind('/') + 1);
    if (segment.ends_with(".md")) segment.remove_suffix(3);
    return parse_signed_decimal(segment);
}

bool is_home_link(std::string_view target) {
    return target == "/" || target == "README.md" || target == "/README.md" || target == "./README.md";
}

struct SidebarEntry {
    std::size_t depth = 0;
    std::string_view title;
    std::string_view target;
};

// An entry line: "- [title](target)" (or "*", "+"), indented two spaces per level.
std::optional<SidebarEntry> read_entry_line(std::string_view raw_line, std::string& scratch) {
    scratch.clear();
    for (const char c : raw_line) {
        if (c == '\t') scratch += "  ";
        else scratch += c;
    }
    const std::string_view line = scratch;
    // Only white space: no entry. Otherwise the indentation ends where the trimmed text starts.
    const auto trimmed = trim_white_space(line);
    if (trimmed.empty()) return std::nullopt;
    const auto indent = static_cast<std::size_t>(trimmed.data() - line.data());
    const auto rest = line.substr(indent);
    SidebarEntry entry;
    entry.depth = indent / 2;
    if (!(rest.starts_with("- [") || rest.starts_with("* [") || rest.starts_with("+ ["))) return std::nullopt;
    const auto after_bracket = rest.substr(3);
    const auto title_end = after_bracket.find("](");
    if (title_end == std::string_view::npos) return std::nullopt;
    entry.title = after_bracket.substr(0, title_end);
    const auto after_title = after_bracket.substr(title_end + 2);
    const auto target_end = after_title.find(')');
    if (target_end == std::string_view::npos) return std::nullopt;
    entry.target = trim_white_space(after_title.substr(0, target_end));
    return entry;
}

std::string source_refs_text(const std::vector<std::int64_t>& refs) { return to_json_text(Json(refs)); }

std::vector<OutlineNode> read_sidebar(std::string_view text, std::int64_t document_id, const std::string& load_time) {
    std::vector<OutlineNode> nodes;
    std::optional<NodeMeta> pending;
    std::unordered_set<std::int64_t> accepted;
    std::vector<std::pair<std::size_t, std::int64_t>> stack;
    std::int64_t top_level_count = 0;
    std::unordered_map<std::int64_t, std::int64_t> child_counts;
    std::string scratch;

    for (const auto line : split_text_lines(text)) {
        if (const auto json_text = embedded_meta_json(line, kNodeMetaMarker)) {
            pending = read_node_meta(*json_text);
            continue;
        }
        const auto entry = read_entry_line(line, scratch);
        if (!entry) continue;

        auto id = chapter_link_id(entry->target);
        bool is_home = false;
        if (!id) {
            if (!is_home_link(entry->target) || !pending) continue;
            id = pending->id;
            is_home = true;
        }
        if (!accepted.insert(*id).second) {
            pending.reset();
            continue;
        }
        while (!stack.empty() && stack.back().first >= entry->depth) stack.pop_back();

        OutlineNode node;
        node.id = *id;
        node.document_id = document_id;
        if (!stack.empty()) node.parent_id = stack.back().second;
        stack.emplace_back(entry->depth, *id);
        node.order = node.parent_id ? child_counts[*node.parent_id]++ : top_level_count++;
        node.level = static_cast<std::int64_t>(entry->depth) + 1;
        const auto title = trim_white_space(entry->title);
        node.title = title.empty() ? "Section " + std::to_string(*id) : std::string(title);
        node.created_at = load_time;
        node.updated_at = load_time;
        if (pending) {
            node.summary = pending->summary;
            node.exploration_goal = pending->exploration_goal;
            node.kind = pending->kind;
            node.document_kind = pending->document_kind;
            node.manual = pending->manual;
            node.change_kind = pending->change_kind == "deleted" ? "removed" : pending->change_kind;
            node.removal_reason = pending->removal_reason;
            node.excluded = pending->excluded;
            node.source_refs = source_refs_text(pending->source_refs);
            if (!pending->created_at.empty()) node.created_at = pending->created_at;
            if (!pending->updated_at.empty()) node.updated_at = pending->updated_at;
        }
        if (is_home) node.kind = "home";
        pending.reset();
        nodes.push_back(std::move(node));
    }
    std::stable_sort(nodes.begin(), nodes.end(), [](const OutlineNode& a, const OutlineNode& b) {
        return std::tie(a.level, a.order, a.id) < std::tie(b.level, b.order, b.id);
    });
    return nodes;
}

// A missing file is settled: nothing can be written into it unseen.
bool settled(const std::optional<FileStamp>& stamp) { return !stamp || stamp_settled(*stamp); }

// A parsed outline with the bytes it was parsed from and the files' stamps
// taken before they were read. Parsing every node comment costs far more
// than reading the files, and a chapter save reads the outline twice. While
// the files are settled an unchanged stamp is enough; a file written in
// the last moments is compared byte for byte, so an edit from outside
// (even one that keeps the size and the modification time) is always seen.
struct ParsedOutline {
    std::optional<FileStamp> readme_stamp;
    std::optional<FileStamp> sidebar_stamp;
    bool settled = false;
    std::string readme;
    std::optional<std::string> sidebar;
    std::shared_ptr<const OutlineDocument> document;
};

// The few docs folders read last. One lock; entries are immutable and
// handed out as shared pointers, so readers copy without holding it.
class OutlineCache {
public:
    std::shared_ptr<const ParsedOutline> find(const std::string& key) {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->first != key) continue;
            entries_.splice(entries_.begin(), entries_, it);
            return entries_.front().second;
        }
        return nullptr;
    }

    void store(const std::string& key, std::shared_ptr<const ParsedOutline> parsed) {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [&](const auto& entry) { return entry.first == key; });
        entries_.emplace_front(key, std::move(parsed));
        if (entries_.size() > kEntries) entries_.pop_back();
    }

private:
    static constexpr std::size_t kEntries = 8;
    std::mutex mutex_;
    std::list<std::pair<std::string, std::shared_ptr<const ParsedOutline>>> entries_;  // most recent first
};

OutlineCache& outline_cache() {
    static OutlineCache cache;
    return cache;
}

std::optional<OutlineDocument> parse_outline(const std::string& readme, const std::optional<std::string>& sidebar) {
    if (!is_valid_utf8(readme)) return std::nullopt;
    auto meta = parse_embedded_meta<DocumentMeta>(readme, kDocumentMetaMarker);
    if (!meta) return std::nullopt;

    OutlineDocument document;
    static_cast<DocumentMeta&>(document) = std::move(*meta);
    auto home = strip_embedded_meta(readme, kDocumentMetaMarker);
    if (!trim_white_space(home).empty()) document.home_markdown = std::move(home);
    if (sidebar && is_valid_utf8(*sidebar)) document.nodes = read_sidebar(*sidebar, document.id, utc_now_text());
    return document;
}

}  // namespace

namespace {

// Opens a file of the outline; none when it is missing. A link on the way
// is another folder's outline and throws; so does a file that is there but
// cannot be read (a share failing, a folder in its place): an outline that
// could not be read is never told "not generated".
std::optional<DocsFile> open_outline_file(const RealFolder& folder, const fs::path& file) {
    try {
        return DocsFile::open_in(folder, file);
    } catch (const ApiError& error) {
        if (error.code() == "product.docsPathLinked" || is_storage_error(error)) throw;
        return std::nullopt;
    }
}

std::optional<std::string> read_outline_file(const std::optional<DocsFile>& file) {
    if (!file) return std::nullopt;
    try {
        return file->read();
    } catch (const ApiError& error) {
        if (is_storage_error(error)) throw;
        return std::nullopt;
    }
}

std::optional<FileStamp> stamp_of(const std::optional<DocsFile>& file) {
    if (!file) return std::nullopt;
    return file->stamp();
}

}  // namespace

std::shared_ptr<const OutlineDocument> load_docs_outline_shared(const fs::path& folder) {
    // Both files are opened through the folder the walk checked and read
    // from what was opened, so the stamps are those of the very bytes read.
    const RealFolder opened = open_docs_folder(folder);
    const auto readme_file = open_outline_file(opened, folder / "README.md");
    if (!readme_file) return nullptr;
    const auto sidebar_file = open_outline_file(opened, folder / "_sidebar.md");
    const auto readme_stamp = stamp_of(readme_file);
    const auto sidebar_stamp = stamp_of(sidebar_file);

    const std::string key = folder.lexically_normal().string();
    auto& cache = outline_cache();
    const auto cached = cache.find(key);
    const bool same_stamps =
        cached && cached->readme_stamp == readme_stamp && cached->sidebar_stamp == sidebar_stamp;
    if (same_stamps && cached->settled) return cached->document;

    auto readme = read_outline_file(readme_file);
    if (!readme) return nullptr;
    auto sidebar = read_outline_file(sidebar_file);
    auto parsed = std::make_shared<ParsedOutline>();
    parsed->readme_stamp = readme_stamp;
    parsed->sidebar_stamp = sidebar_stamp;
    parsed->settled = settled(readme_stamp) && settled(sidebar_stamp);
    if (cached && cached->readme == *readme && cached->sidebar == sidebar) {
        if (same_stamps && parsed->settled == cached->settled) return cached->document;
        parsed->document = cached->document;  // the same bytes: only the stamps are new
    } else {
        auto document = parse_outline(*readme, sidebar);
        if (!document) return nullptr;
        parsed->document = std::make_shared<const OutlineDocument>(std::move(*document));
    }
    parsed->readme = std::move(*readme);
    parsed->sidebar = std::move(sidebar);
    auto document = parsed->document;
    cache.store(key, std::move(parsed));
    return document;
}

std::optional<OutlineDocument> load_docs_outline(const fs::path& folder) {
    if (auto document = load_docs_outline_shared(folder)) return *document;
    return std::nullopt;
}

std::vector<std::int64_t> read_sidebar_node_ids(const fs::path& folder) {
    std::vector<std::int64_t> ids;
    const auto sidebar = read_docs_utf8_file(folder / "_sidebar.md");
    if (!sidebar) return ids;
    std::optional<std::string_view> pending;
    std::string scratch;
    for (const auto line : split_text_lines(*sidebar)) {
        if (const auto json_text = embedded_meta_json(line, kNodeMetaMarker)) {
            pending = json_text;
            continue;
        }
        const auto entry = read_entry_line(line, scratch);
        if (!entry) continue;
        // As in read_sidebar: an entry that names no node leaves the comment pending.
        if (const auto id = chapter_link_id(entry->target)) {
            ids.push_back(*id);
        } else if (!is_home_link(entry->target) || !pending) {
            continue;
        } else if (const auto meta = read_node_meta(*pending)) {
            ids.push_back(meta->id);
        } else {
            continue;
        }
        pending.reset();
    }
    return ids;
}

std::optional<OutlineDocument> load_document_by_id(const ProjectDocsPaths& paths, std::int64_t document_id) {
    if (auto current = load_docs_outline(paths.root); current && current->id == document_id) return current;
    return load_docs_outline(outline_versions_dir(paths, document_id));
}

bool is_movable_sibling(const std::optional<std::int64_t>& parent_id,
                        const std::unordered_set<std::int64_t>& excluded_ids, const OutlineNode& node) {
    return node.parent_id == parent_id && node.kind != "home" && !excluded_ids.contains(node.id);
}

}  // namespace qorva::docs_store
