// The user text of a chapter generation request.
#pragma once

#include <string>
#include <string_view>

#include "services/chapters/context/chapter_context.hpp"

namespace qorva::chapters {

// The fixed template filled with the product name, the chapter kind, the
// context text, the outline tree, the linked requirements and the related
// context (each trimmed). Values are inserted once and never scanned again.
std::string render_chapter_prompt(const ChapterContext& context, std::string_view product_name);

}  // namespace qorva::chapters
