// Chapter files: "chapters/<node id>.md" in a docs root, the chapter
// comment on the first line and the Markdown body after an empty line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/docs_store/chapter_meta.hpp"
#include "services/docs_store/layout.hpp"

namespace qorva::docs_store {

// One chapter in memory: the comment's members, the chat history as the
// text of a JSON array, and what the file holds besides the comment.
struct ChapterRecord : ChapterState {
    std::string chat_history = "[]";
    // Not stored in the file: always the project of the paths read through.
    std::int64_t product_id = 0;
    // None when the file has no body or only white space.
    std::optional<std::string> markdown;

    friend bool operator==(const ChapterRecord&, const ChapterRecord&) = default;
};

// The record of a comment (markdown none, chat history as compact JSON).
ChapterRecord chapter_from_meta(const ChapterMeta& meta, std::int64_t project_id);
// The comment of a record; a chat history text that is not a JSON array is
// stored as an empty list.
ChapterMeta chapter_meta_from_chapter(const ChapterRecord& chapter);

// None when the file is missing; a file without a readable comment reads as
// a default chapter of that node, dated by the file's modification time. A
// file that is there but cannot be read as UTF-8 text (or holds more than
// kMostDocsTextBytes) throws the internal ApiError; a link on the way or in
// its place throws 400 "product.docsPathLinked".
std::optional<ChapterRecord> read_chapter_file(const ProjectDocsPaths& paths, std::int64_t node_id);

// Replaces the chapter's file whole; a non-blank body of the home node also
// becomes the home text. Throws ApiError.
void write_chapter_file(const ProjectDocsPaths& paths, const ChapterRecord& chapter);

// Every chapter of the root, newest updated_at first (ties: larger id first).
// Only canonical names ("12.md", not "012.md" or "+12.md") count; one
// unreadable chapter file fails the listing with its error. The folder is
// listed and every file read through the folder the walk checked: a link
// on the way or in a file's place throws 400 "product.docsPathLinked".
std::vector<ChapterRecord> list_chapter_files(const ProjectDocsPaths& paths);

}  // namespace qorva::docs_store
