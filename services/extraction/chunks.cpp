#include "services/extraction/chunks.hpp"

#include <algorithm>
#include <set>

#include "core/text.hpp"

namespace qorva::extraction {
namespace {

std::size_t chars(const std::string& text) { return text::scalar_count(text); }

// Pieces of exactly `size` characters from the start, the rest last; an
// empty body is one empty piece.
std::vector<std::string> cut_body(const std::string& body, std::size_t size) {
    std::vector<std::string> pieces;
    std::string_view rest(body);
    do {
        const auto piece = text::scalar_prefix(rest, size);
        pieces.emplace_back(piece);
        rest.remove_prefix(piece.size());
    } while (!rest.empty());
    return pieces;
}

std::string source_label(const std::vector<ExtractionSourceItem>& items) {
    std::set<std::string> names;
    for (const auto& item : items) names.insert(item.product_name);
    std::string label;
    for (const auto& name : names) {
        if (!label.empty()) label += ", ";
        label += name;
    }
    return label;
}

}  // namespace

ExtractionChunkPlan build_extraction_chunks(std::vector<ExtractionSourceItem> items) {
    ExtractionChunkPlan plan;
    std::vector<ExtractionSourceItem> current;
    std::size_t running = 0;

    const auto close_current = [&] {
        ExtractionChunk chunk;
        chunk.index = plan.chunks.size();
        chunk.source_label = source_label(current);
        chunk.items = std::move(current);
        plan.chunks.push_back(std::move(chunk));
        current.clear();
        running = 0;
    };
    std::set<std::string> omitted_paths;
    const auto omit = [&](const std::string& path) {
        ++plan.omitted_items;
        plan.truncated = true;
        if (omitted_paths.insert(path).second) plan.omitted_paths.push_back(path);
    };

    for (auto& item : items) {
        const std::size_t fixed = chars(item.title) + chars(item.product_name) + chars(item.source_path) + kItemOverheadChars;
        const std::size_t room = fixed > kChunkBudgetChars ? 0 : kChunkBudgetChars - fixed;
        const std::size_t piece_size = std::max(room, kSmallestPieceChars);
        for (auto& body : cut_body(item.body, piece_size)) {
            const std::size_t cost = chars(item.title) + chars(body) + chars(item.source_path) + chars(item.product_name);
            if (!current.empty() && running + cost + kItemOverheadChars > kChunkBudgetChars) {
                close_current();
                if (plan.chunks.size() >= kMaxChunks) {
                    omit(item.source_path);
                    continue;
                }
            } else if (current.empty() && plan.chunks.size() >= kMaxChunks) {
                omit(item.source_path);
                continue;
            }
            current.push_back({item.id, item.product_name, item.title, std::move(body), item.source_path});
            running += cost + kItemOverheadChars;
        }
    }
    if (!current.empty() && plan.chunks.size() < kMaxChunks) close_current();
    return plan;
}

}  // namespace qorva::extraction
