/*
 * Decides how a chapter gets its agent context: a gap note, a cached result or a new agent run.
 * The order matters: switch and project folder first, then the prompt, whose hash is the cache
 * key, then the lookup, and the run only on a miss. One mutex guards both the cache's map and its
 * recency list, which hold the same keys, each once.
 */
#include "services/chapters/context/extraction.hpp"

#include <algorithm>
#include <system_error>

#include "core/app_state.hpp"
#include "core/channel_log.hpp"
#include "core/text.hpp"
#include "services/chapters/context/codex_run.hpp"
#include "core/sha256.hpp"

namespace qorva::chapters {
namespace fs = std::filesystem;

std::optional<ExtractedContext> ContextExtractionCache::find(const std::string& key) {
    std::lock_guard guard(mutex_);
    const auto found = entries_.find(key);
    if (found == entries_.end()) return std::nullopt;
    // A key in entries_ is also in order_, so the search finds it; erasing the end iterator would
    // be undefined. The move to the back keeps the least recently used key in front.
    order_.erase(std::find(order_.begin(), order_.end(), key));
    order_.push_back(key);
    return found->second;
}

void ContextExtractionCache::insert(const std::string& key, ExtractedContext value) {
    std::lock_guard guard(mutex_);
    // Replacing a present key evicts nothing, as the map does not grow. With 128 entries a new key
    // first drops the front one, so the size stays 128.
    if (!entries_.contains(key) && entries_.size() >= kCapacity && !order_.empty()) {
        entries_.erase(order_.front());
        order_.pop_front();
    }
    entries_[key] = std::move(value);
    // A replaced key leaves its old place first; listed twice, it could be evicted while still
    // recently used.
    if (const auto it = std::find(order_.begin(), order_.end(), key); it != order_.end()) order_.erase(it);
    order_.push_back(key);
}

std::size_t ContextExtractionCache::size() const {
    std::lock_guard guard(mutex_);
    return entries_.size();
}

ContextExtractionCache& context_extraction_cache(const AppState& state) {
    return make_feature_state<ContextExtractionCache>(state);
}

std::string context_extraction_cache_key(std::string_view prompt) {
    std::string input = "chapter-context-v1";
    input.push_back('\0');
    input.append(prompt);
    return sha256_hex(input);
}

std::optional<fs::path> existing_project_root(const db::ProductRow& product) {
    if (!product.root_path) return std::nullopt;
    const auto root = trim_white_space(*product.root_path);
    if (root.empty()) return std::nullopt;
    std::error_code ec;
    // The error code overload keeps a missing or unreadable path from throwing; both count as no
    // folder.
    if (!fs::is_directory(fs::path(root), ec) || ec) return std::nullopt;
    return fs::path(root);
}

ExtractedContext context_gap_note(std::string_view code, std::string_view message) {
    return {"## 智能体上下文\n\n- 缺口 " + std::string(code) + "：" + std::string(message),
            "智能体上下文不可用：" + std::string(code)};
}

std::optional<ExtractedContext> extract_chapter_context(const AppState& state, const db::ProductRow& product,
                                                        const docs_store::OutlineNode& node,
                                                        const docs_store::ChapterRecord& chapter,
                                                        const ChapterContext& context, const CancellationToken& token) {
    if (!state.codex_enabled) return context_gap_note("context.disabled", "当前环境未启用智能体上下文萃取");
    const auto root = existing_project_root(product);
    if (!root) return context_gap_note("context.projectRootMissing", "请先打开项目目录，再生成章节正文");

    auto prompt = render_context_extraction_prompt(product, node, chapter, context, *root);
    const auto key = context_extraction_cache_key(prompt);
    auto& cache = context_extraction_cache(state);
    if (auto cached = cache.find(key)) {
        write_channel_log(LogChannel::llm, "llm response",
                          Json{{"operation", "chapter.context.extract"},
                               {"method", "CODEX_CLI"},
                               {"cached", true},
                               {"nodeId", node.id},
                               {"summary", cached->summary}});
        return cached;
    }
    const auto answer = run_context_codex(std::move(prompt), state, *root, node, token, key);
    if (!answer) return std::nullopt;
    // Formatting throws on an unusable answer, so it comes before the insertion and such an answer
    // is not cached. Two calls that miss on one key at the same time both run the agent, and the
    // later insertion replaces the earlier.
    auto extracted = format_extracted_context(*answer);
    cache.insert(key, extracted);
    return extracted;
}

}  // namespace qorva::chapters
