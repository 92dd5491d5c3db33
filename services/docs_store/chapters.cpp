#include "services/docs_store/chapters.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "services/docs_store/docs_file.hpp"
#include "services/docs_store/outline.hpp"
#include "services/products/folders/real_folders.hpp"

namespace qorva::docs_store {
namespace fs = std::filesystem;

ChapterRecord chapter_from_meta(const ChapterMeta& meta, std::int64_t project_id) {
    ChapterRecord chapter;
    static_cast<ChapterState&>(chapter) = meta;
    try {
        chapter.chat_history = SortedJson(meta.chat_history).dump(-1, ' ', false, SortedJson::error_handler_t::strict);
    } catch (const std::exception&) {
        chapter.chat_history = "[]";
    }
    chapter.product_id = project_id;
    return chapter;
}

ChapterMeta chapter_meta_from_chapter(const ChapterRecord& chapter) {
    ChapterMeta meta;
    static_cast<ChapterState&>(meta) = chapter;
    try {
        // Nested repeated members keep their last value, as in the file.
        const auto history = SortedJson::parse(chapter.chat_history);
        if (history.is_array()) meta.chat_history.assign(history.begin(), history.end());
    } catch (const std::exception&) {
        meta.chat_history.clear();
    }
    return meta;
}

namespace {

// The file's text; none when nothing is there. A file that is there but
// cannot be read as UTF-8 text is an error: taking it for "no chapter" would
// let a writer replace it. It is read through its folder as the walk finds
// it, as the writers write it: a link swapped in for the folder (or one
// above it, or the file) is refused as linked, never read through.
struct ChapterText {
    std::string text;
    FileStamp stamp;
};

std::optional<ChapterText> read_chapter_text(const fs::path& file) {
    const auto opened = DocsFile::open(file);
    if (!opened) return std::nullopt;
    auto text = opened->read();
    if (!is_valid_utf8(text)) throw internal_error_from("chapter file unreadable: " + file.string());
    return ChapterText{std::move(text), opened->stamp()};
}

// A hand-written file's time: its modification time, so a checked save
// against the time the user saw still matches on the next read.
std::string file_time_text(const FileStamp& stamp) {
    const std::chrono::nanoseconds since_epoch(stamp.modified_ns);
    return utc_time_text(std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch)));
}

}  // namespace

std::optional<ChapterRecord> read_chapter_file(const ProjectDocsPaths& paths, std::int64_t node_id) {
    const auto file = chapter_file_path(paths, node_id);
    const auto read = read_chapter_text(file);
    if (!read) return std::nullopt;
    const std::string* text = &read->text;
    auto body = strip_embedded_meta(*text, kChapterMetaMarker);
    const bool has_body = !trim_white_space(body).empty();

    ChapterRecord chapter;
    if (const auto meta = parse_embedded_meta<ChapterMeta>(*text, kChapterMetaMarker)) {
        chapter = chapter_from_meta(*meta, paths.project_id);
    } else {
        // A hand-written file without a comment: a chapter of this node.
        chapter.id = node_id;
        chapter.node_id = node_id;
        chapter.session_id = node_id;
        chapter.mode = "text";
        chapter.status = has_body ? "succeeded" : "queued";
        chapter.created_at = file_time_text(read->stamp);
        chapter.updated_at = chapter.created_at;
        if (has_body) chapter.generated_at = chapter.created_at;
        chapter.product_id = paths.project_id;
    }
    if (has_body) chapter.markdown = std::move(body);
    return chapter;
}

void write_chapter_file(const ProjectDocsPaths& paths, const ChapterRecord& chapter) {
    create_docs_folders(paths);
    std::optional<std::int64_t> home_id;
    if (const auto document = load_docs_outline_shared(paths.root)) {
        const auto home = std::find_if(document->nodes.begin(), document->nodes.end(),
                                       [](const OutlineNode& node) { return node.kind == "home"; });
        if (home != document->nodes.end()) home_id = home->id;
    }
    std::string text = format_chapter_meta_comment(kChapterMetaMarker, chapter_meta_from_chapter(chapter));
    std::string_view body;
    if (chapter.markdown) {
        body = trim_white_space(*chapter.markdown);
        text += "\n\n";
        text += body;
    }
    text += "\n";
    write_docs_file(chapter_file_path(paths, chapter.node_id), text);
    if (!body.empty() && home_id == chapter.node_id) refresh_docs_home(paths.root, chapter.node_id, body);
}

std::vector<ChapterRecord> list_chapter_files(const ProjectDocsPaths& paths) {
    std::vector<std::int64_t> node_ids;
    // Listed through the folder the walk checked: a link in its place lists
    // nothing of another folder (and throws as linked).
    const auto chapters_folder = paths.root / "chapters";
    for (const auto& name : real_folder_entry_names(open_docs_folder(chapters_folder), chapters_folder)) {
        if (!name.ends_with(".md")) continue;
        const auto id = parse_signed_decimal(std::string_view(name).substr(0, name.size() - 3));
        // Only the name the store itself writes, so no chapter is listed twice.
        if (id && std::to_string(*id) + ".md" == name) node_ids.push_back(*id);
    }
    std::vector<ChapterRecord> chapters;
    for (const auto id : node_ids) {
        if (auto chapter = read_chapter_file(paths, id)) chapters.push_back(std::move(*chapter));
    }
    std::sort(chapters.begin(), chapters.end(), [](const ChapterRecord& a, const ChapterRecord& b) {
        if (a.updated_at != b.updated_at) return a.updated_at > b.updated_at;
        return a.id > b.id;
    });
    return chapters;
}

}  // namespace qorva::docs_store
