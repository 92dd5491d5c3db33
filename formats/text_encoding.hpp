// The text of a plain text document whatever its tool saved it in: UTF-8
// (with or without a byte-order mark), UTF-16 by its byte-order mark or, without
// one, by where its zero bytes lie, GB 18030 by its byte-order mark, ISO-2022
// (JP, KR, CN) by its escape sequences wherever they stand (a whole file, or
// a paragraph of a README that holds UTF-8), and any other encoding as two
// detectors together (ICU's and uchardet) tell it, paragraph by paragraph:
// the lines of a paragraph that hold bytes beyond ASCII and are not UTF-8
// are read by their own verdict where both detectors give it on enough
// bytes; a short paragraph by its told neighbours' encoding, or by what the
// file's short paragraphs together tell, or last by its own where both
// detectors give it. A reading is taken only where its letters are of its
// family's script (a Polish paragraph is Latin, a Russian one Cyrillic).
// Each encoding is converted by the superset its tools write (CP932 for
// Shift_JIS, Big5-HKSCS for Big5, Windows-1252 for ISO-8859-1). A paragraph
// nothing reads is never read as another script: each of its sequences
// beyond ASCII is replaced whole (a double-byte character with its ASCII
// second byte) and counted, and a file made mostly of such is left out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "formats/document_text.hpp"

namespace qorva {

// No encoding could be told: the bytes are none of those above.
class DocumentEncodingError : public DocumentTextError {
public:
    using DocumentTextError::DocumentTextError;
};

// Below this confidence (ICU's 0 to 100) ICU's detector alone is not trusted.
inline constexpr int kEncodingMinConfidence = 40;

struct DecodedDocumentText {
    std::string text;  // UTF-8, a byte-order mark dropped
    // The encoding the bytes were read in, as iconv names it ("UTF-8",
    // "CP932", "WINDOWS-1251", …); "UTF-8" for UTF-8 with runs of another.
    std::string encoding;
    // How many sequences of bytes whose encoding could not be told were
    // replaced by U+FFFD (each once); 0 when every byte was read.
    std::size_t replaced = 0;
    // How many bytes the encoding detectors read (the reading bench's
    // measure: each byte at most once).
    std::size_t detected = 0;
};

// Throws DocumentEncodingError.
DecodedDocumentText decode_document_text_noting(std::string_view bytes);
// The text alone.
std::string decode_document_text(std::string_view bytes);

}  // namespace qorva
