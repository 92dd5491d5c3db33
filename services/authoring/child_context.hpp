// The evidence an empty chapter gets from its subtree: the bodies of the
// nearest descendants that have one (for the model) and an index of the
// subtree with each chapter's path (for the agent), both bounded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qorva::docs_store {
struct ProjectDocsPaths;
struct OutlineDocument;
}  // namespace qorva::docs_store

namespace qorva::authoring {

struct ChildNodeContext {
    std::string content;
    std::string index;
};

// None when the node has no child that is neither removed nor excluded.
// Throws the ApiError of reading a chapter file.
std::optional<ChildNodeContext> build_child_node_context(const docs_store::ProjectDocsPaths& paths,
                                                         const docs_store::OutlineDocument& outline,
                                                         std::int64_t node_id);

// Runs of white space (line breaks included) become single spaces.
std::string collapse_whitespace(std::string_view text);

}  // namespace qorva::authoring
