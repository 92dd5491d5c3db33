// Identifiers and lookups every chapter operation shares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "services/docs_store/chapters.hpp"
#include "services/docs_store/outline.hpp"

namespace qorva {
class TaskRegistry;
}

namespace qorva::chapters {

// The task registry kind of a chapter generation; its id is the node id in decimal.
inline constexpr std::string_view kChapterTaskKind = "chapter";
inline std::string chapter_task_id(std::int64_t node_id) { return std::to_string(node_id); }

// milliseconds × 1,000,000 + a process-wide counter modulo 1,000,000:
// distinct for calls in different milliseconds, and for fewer than a
// million calls within one.
std::int64_t next_generation_id();

// The first node of the document with this id; 404 "outline.nodeNotFound".
// Throws ApiError.
const docs_store::OutlineNode& find_outline_node(const docs_store::OutlineDocument& outline, std::int64_t node_id);

// The chapter is in flight and its task is registered.
bool is_chapter_generation_running(const std::optional<docs_store::ChapterRecord>& chapter, const TaskRegistry& tasks);

}  // namespace qorva::chapters
