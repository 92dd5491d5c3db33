// The text of a plain text document whatever its tool saved it in: UTF-8
// (with or without a byte-order mark), UTF-16 by its byte-order mark or, without
// one, by where its zero bytes lie, GB 18030 by its byte-order mark, and,
// for text that is not UTF-8, the encodings its language suggests: GB 18030
// (which covers GBK and GB 2312, what Chinese Windows tools save) when the
// text reads as Chinese in it, else Windows-1252 (Western European) when it reads as Western
// text.
#pragma once

#include <string>
#include <string_view>

#include "formats/document_text.hpp"

namespace qorva {

// No encoding could be told: the bytes are none of those above.
class DocumentEncodingError : public DocumentTextError {
public:
    using DocumentTextError::DocumentTextError;
};

// The text as UTF-8, a byte-order mark dropped. Throws DocumentEncodingError.
std::string decode_document_text(std::string_view bytes);

}  // namespace qorva
