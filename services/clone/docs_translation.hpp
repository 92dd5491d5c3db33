// Translating one Markdown file of a clone's staged docs tree in place: the
// outline file's node texts in batches of 20, any other file as Markdown
// with its chapter meta comment (and every leading "<!-- qorva-" line) kept
// byte for byte.
#pragma once

#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

namespace qorva {

struct AppState;
class CloneTranslator;

inline constexpr std::size_t kCloneNodeBatchSize = 20;

// Throws ApiError: the translator's errors, "clone.cancelled" or
// "clone.notFound" from the check before each batch, "internal.error" for
// file failures. The file keeps its old text on any failure.
void translate_docs_file(const CloneTranslator& translator, const AppState& state, std::string_view job_id,
                         std::string_view source, std::string_view target, const std::filesystem::path& path,
                         std::stop_token stop);

// The part of a Markdown file that is never translated: the chapter meta
// comment's head when there is one, else the leading lines that begin with
// "<!-- qorva-" (a README's document meta comment, for instance).
std::size_t untranslated_head_length(std::string_view text);

}  // namespace qorva
