// The text of a project document by its kind: plain text formats as UTF-8,
// PDF through poppler, DOCX from its "word/document.xml".
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace qorva {

// Why a document gave no text; what() is the reason a scan records.
class DocumentTextError : public std::runtime_error {
public:
    // Most causes are one to the user (no text could be taken, or the file
    // is not of its kind); some ask something else of them: a password, a
    // text layer, or a copy that is whole (a file cut short or broken,
    // which a writer must not take for an empty one).
    enum class Cause { NoText, Locked, NoTextLayer, Damaged };
    explicit DocumentTextError(const std::string& what, Cause cause = Cause::NoText)
        : std::runtime_error(what), cause_(cause) {}
    Cause cause() const noexcept { return cause_; }

private:
    Cause cause_;
};

// The ASCII lower-cased text after the last "." anywhere in `path` (so
// "release.notes/spec" is of kind "notes/spec"); empty without one.
std::string project_document_extension(std::string_view path);

// Whether a document of this kind (an extension) is plain text: "md",
// "markdown", "txt", "yml", "yaml", "json".
bool is_text_document_kind(std::string_view kind);

// Whether `path` names a file without an extension ("README", "NOTES",
// "AUTHORS": its name holds no ".") whose bytes are text: no NUL byte and
// few other control bytes in its first 8 KiB, or a UTF-16 byte-order mark.
// Such a file is read as plain text, whatever its name.
bool is_text_without_extension(std::string_view path, std::string_view bytes);

// The kind is project_document_extension of `path`:
// "md", "markdown", "txt", "yml", "yaml" and "json" are text in the
// encoding decode_document_text tells (text_encoding.hpp), "pdf" and "docx"
// are extracted; a text without an extension is text too. Throws
// DocumentTextError for any other kind and for text that cannot be had.
std::string project_document_kind(std::string_view path, std::string_view bytes);

}  // namespace qorva
