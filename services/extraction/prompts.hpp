// The two messages of a chunk's model request: what to extract and in which
// shape (the system message, once per run), and the chunk's items (the user
// message).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "services/extraction/chunks.hpp"

namespace qorva::extraction {

// `extra_instruction` is the model configuration's own instruction; blank adds nothing.
std::string extraction_system_prompt(std::string_view document_language,
                                     const std::optional<std::string>& extra_instruction);

// Items are inserted exactly as stored: the model reads them as quoted material.
std::string render_extraction_chunk_prompt(std::string_view product_name, const ExtractionChunk& chunk);

}  // namespace qorva::extraction
