// The document chat: one instruction on a scope of the outline, answered by
// one model call with chapter replacements and title or summary changes,
// stored as a proposal and recorded in the scope's conversation.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "services/authoring/chapter_chat.hpp"

namespace qorva::docs_store {
struct OutlineDocument;
}

namespace qorva::authoring {

struct DocumentChatInput {
    std::string instruction;
    std::optional<std::string> scope;
    std::optional<std::int64_t> scope_node_id;
    std::optional<std::string> mode;
    std::vector<std::string> images;
};
// An object, or an array of the values in declaration order. Throws JsonShapeError.
DocumentChatInput read_document_chat_input(const Json& value);

// Throws ApiError.
ChapterChatResult document_chat(const AppState& state, std::int64_t product_id, std::int64_t document_id,
                                const DocumentChatInput& input);

// The baselines of the operations' targets. Throws ApiError
// ("proposal.targetMissing", "proposal.targetUnavailable", "chapter.busy",
// "chapter.draftPending").
std::map<std::string, std::string> collect_base_revisions(const AppState& state,
                                                          const docs_store::ProjectDocsPaths& paths,
                                                          const docs_store::OutlineDocument& outline,
                                                          const std::vector<AuthoringOperation>& operations);

}  // namespace qorva::authoring
