// Agent-extracted chapter context: whether it can run, the process-wide
// cache by prompt, and the gap notes that stand in when it cannot.
#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "db/product.hpp"
#include "services/chapters/context/chapter_context.hpp"
#include "services/chapters/context/extraction_prompt.hpp"

namespace qorva {
struct AppState;
class CancellationToken;
}  // namespace qorva

namespace qorva::chapters {

// At most 128 results, least recently used evicted first. The lock is held
// for a lookup or an insertion only, never while an agent runs.
class ContextExtractionCache {
public:
    static constexpr std::size_t kCapacity = 128;

    // A copy, made the most recently used.
    std::optional<ExtractedContext> find(const std::string& key);
    // Replaces an entry of the key; evicts the oldest when full.
    void insert(const std::string& key, ExtractedContext value);
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, ExtractedContext> entries_;
    std::deque<std::string> order_;
};

// The cache of the application state; a state built without one shares one
// cache for the whole process.
ContextExtractionCache& context_extraction_cache(const AppState& state);

// SHA-256, as 64 lower-case hex digits, of "chapter-context-v1", a zero byte
// and the prompt.
std::string context_extraction_cache_key(std::string_view prompt);

// The trimmed root path when it names an existing folder.
std::optional<std::filesystem::path> existing_project_root(const db::ProductRow& product);

// "## 智能体上下文\n\n- 缺口 <code>：<message>" with the summary
// "智能体上下文不可用：<code>".
ExtractedContext context_gap_note(std::string_view code, std::string_view message);

// The agent's context for the node, from the cache or a new agent run; a gap
// note when the agent is switched off or the project folder is missing;
// none when the run was cancelled. Throws the ApiError of the run or of the
// answer; a failure leaves the cache unchanged.
std::optional<ExtractedContext> extract_chapter_context(const AppState& state, const db::ProductRow& product,
                                                        const docs_store::OutlineNode& node,
                                                        const docs_store::ChapterRecord& chapter,
                                                        const ChapterContext& context, const CancellationToken& token);

}  // namespace qorva::chapters
