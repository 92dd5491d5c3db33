// The text of a plain text document whatever its tool saved it in: UTF-8
// (with or without a byte-order mark), UTF-16 by its byte-order mark or, without
// one, by where its zero bytes lie, GB 18030 by its byte-order mark, UTF-8
// with a few stray bytes (a line pasted from a file in another encoding),
// and any other encoding as ICU's charset detector tells it from the whole
// text (bounded): Shift_JIS, EUC-JP, EUC-KR, Big5, GB 18030, the Cyrillic,
// Western and other single-byte code pages. A text the detector cannot tell
// with confidence is left out rather than read as another script.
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

// Below this confidence (ICU's 0 to 100) a detected encoding is not trusted.
inline constexpr int kEncodingMinConfidence = 40;

struct DecodedDocumentText {
    std::string text;  // UTF-8, a byte-order mark dropped
    // The encoding the bytes were read in, as iconv names it ("UTF-8",
    // "CP932", "WINDOWS-1251", …).
    std::string encoding;
    // UTF-8 text with stray bytes of another encoding: how many runs of
    // them were replaced by U+FFFD; 0 otherwise.
    std::size_t replaced = 0;
};

// Throws DocumentEncodingError.
DecodedDocumentText decode_document_text_noting(std::string_view bytes);
// The text alone.
std::string decode_document_text(std::string_view bytes);

}  // namespace qorva
