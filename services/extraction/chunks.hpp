// The requirement material of one extraction run, reduced to what the model
// and the heading rules read, and packed into chunks that each fit one model
// request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qorva::extraction {

struct ExtractionSourceItem {
    std::int64_t id = 0;
    std::string product_name;
    std::string title;
    // The section text; after chunking, one piece of it.
    std::string body;
    std::string source_path;

    friend bool operator==(const ExtractionSourceItem&, const ExtractionSourceItem&) = default;
};

struct ExtractionChunk {
    std::size_t index = 0;
    // The distinct product names of the items, byte order, joined with ", ".
    std::string source_label;
    std::vector<ExtractionSourceItem> items;
};

struct ExtractionChunkPlan {
    std::vector<ExtractionChunk> chunks;
    // Item pieces that found no place once the chunk limit was reached.
    std::size_t omitted_items = 0;
    bool truncated = false;
    // The documents (source paths) of those pieces, each once, in item order.
    std::vector<std::string> omitted_paths;
};

inline constexpr std::size_t kChunkBudgetChars = 12'000;
inline constexpr std::size_t kItemOverheadChars = 64;
inline constexpr std::size_t kSmallestPieceChars = 256;
inline constexpr std::size_t kMaxChunks = 80;

// Cuts long bodies into pieces and packs the pieces, in order, into at most
// kMaxChunks chunks of about kChunkBudgetChars characters (Unicode scalar
// values); the pieces that do not fit are counted, not kept.
ExtractionChunkPlan build_extraction_chunks(std::vector<ExtractionSourceItem> items);

}  // namespace qorva::extraction
