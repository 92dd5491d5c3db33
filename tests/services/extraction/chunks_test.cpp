// Packing requirement items into model-sized chunks: character counts, not
// bytes; the 80-chunk cap; what is counted as omitted.
#include <gtest/gtest.h>

#include "core/text.hpp"
#include "services/extraction/chunks.hpp"
#include "support/test_support.hpp"

namespace qorva::extraction {
namespace {

using qorva::testing::repeat;

// An item whose title, product name and path together hold `fixed` characters.
ExtractionSourceItem item(std::int64_t id, std::size_t fixed, std::size_t body_chars, std::string product = "P",
                          std::string_view unit = "a") {
    ExtractionSourceItem out;
    out.id = id;
    out.product_name = std::move(product);
    out.source_path = "p.md";
    // The sizes are read from out because product has already been moved from. size() counts
    // bytes, which equals characters here since the product names and the path are plain ASCII.
    const auto used = out.product_name.size() + out.source_path.size();
    // The title makes up the difference: with fixed 10, "P" and "p.md" use 5, so the title gets 5.
    // If the names alone reach fixed, the title is empty instead of the unsigned subtraction
    // wrapping round.
    out.title = repeat("t", fixed > used ? fixed - used : 0);
    out.body = repeat(unit, body_chars);
    return out;
}

// Flattens the plan in chunk order, so chunk borders are lost; items_per_chunk supplies them, and
// the two are compared side by side. Counting scalars instead of bytes lets a Chinese body be
// checked with the same numbers as an ASCII one.
std::vector<std::size_t> body_sizes(const ExtractionChunkPlan& plan) {
    std::vector<std::size_t> out;
    for (const auto& chunk : plan.chunks) {
        for (const auto& piece : chunk.items) out.push_back(text::scalar_count(piece.body));
    }
    return out;
}

std::vector<std::size_t> items_per_chunk(const ExtractionChunkPlan& plan) {
    std::vector<std::size_t> out;
    for (const auto& chunk : plan.chunks) out.push_back(chunk.items.size());
    return out;
}

TEST(ExtractionChunks, PacksByCharacterBudget) {
    struct Case {
        std::string name;
        std::vector<ExtractionSourceItem> items;
        std::vector<std::size_t> per_chunk;
        std::vector<std::size_t> pieces;
    };
    // A piece costs its fixed characters, 64 more, and its body. With fixed 100 a piece holds
    // 12000 - 100 - 64 = 11836, so 30000 splits into 11836, 11836 and 6328. Two items share a
    // chunk while the costs sum to 12000 at most: 5064 + 6936 fits, 5064 + 7000 does not. When the
    // fixed cost leaves only 100 characters, pieces still get 256, so such a chunk costs 12156 and
    // exceeds the budget.
    const std::vector<Case> cases{
        {"no items", {}, {}, {}},
        {"a long body is cut into pieces of 12000 - fixed - 64, each alone",
         {item(1, 100, 30'000)}, {1, 1, 1}, {11'836, 11'836, 6'328}},
        {"an exact multiple leaves no empty piece", {item(1, 100, 2 * 11'836)}, {1, 1}, {11'836, 11'836}},
        {"an empty body is one empty piece", {item(1, 10, 0)}, {1}, {0}},
        {"5064 + 6936 + 64 > 12000 starts a new chunk", {item(1, 10, 4'990), item(2, 10, 6'926)}, {1, 1},
         {4'990, 6'926}},
        {"exactly 12000 still shares the chunk", {item(1, 10, 4'990), item(2, 10, 6'862)}, {2}, {4'990, 6'862}},
        {"a fixed cost of 11900 gives 256-character pieces, one a chunk", {item(1, 11'900 - 64, 600)}, {1, 1, 1},
         {256, 256, 88}},
        {"Chinese characters count once each",
         {item(1, 10, 12'000 - 74, "P", "需")}, {1}, {12'000 - 74}},
    };
    for (const auto& c : cases) {
        const auto plan = build_extraction_chunks(c.items);
        EXPECT_EQ(items_per_chunk(plan), c.per_chunk) << c.name;
        EXPECT_EQ(body_sizes(plan), c.pieces) << c.name;
        EXPECT_EQ(plan.omitted_items, 0u) << c.name;
        EXPECT_FALSE(plan.truncated) << c.name;
        // Chunk indexes are zero-based and follow the order of the list without gaps.
        for (std::size_t i = 0; i < plan.chunks.size(); ++i) EXPECT_EQ(plan.chunks[i].index, i) << c.name;
    }
}

TEST(ExtractionChunks, PiecesKeepTheirItemsIdentity) {
    const auto plan = build_extraction_chunks({item(7, 100, 30'000)});
    ASSERT_EQ(plan.chunks.size(), 3u);
    std::string joined;
    for (const auto& chunk : plan.chunks) {
        EXPECT_EQ(chunk.items[0].id, 7);
        EXPECT_EQ(chunk.items[0].title, plan.chunks[0].items[0].title);
        joined += chunk.items[0].body;
    }
    // The pieces joined in chunk order must give back the full 30000 characters, so a cut may
    // neither drop nor repeat text at its border.
    EXPECT_EQ(joined, repeat("a", 30'000));
}

TEST(ExtractionChunks, StopsAtEightyChunksAndCountsOmittedPieces) {
    // 85 items, each filling a chunk of its own, then one item cut into 3 pieces.
    std::vector<ExtractionSourceItem> items;
    // Each item costs 10 + 64 + 11000 = 11074, so no two fit into one chunk and ids 1 to 80 take
    // all the chunks.
    for (int i = 0; i < 85; ++i) items.push_back(item(i + 1, 10, 11'000));
    items.push_back(item(100, 100, 30'000));
    const auto plan = build_extraction_chunks(items);
    EXPECT_EQ(plan.chunks.size(), 80u);
    EXPECT_EQ(plan.chunks.back().index, 79u);
    EXPECT_EQ(plan.chunks.back().items[0].id, 80);
    EXPECT_EQ(plan.omitted_items, 5u + 3u) << "pieces, not items, and the one that would open chunk 81";
    EXPECT_TRUE(plan.truncated);

    // The documents of the pieces left out, each once: one cut short, two
    // wholly left out; the documents read to the end are not among them.
    for (std::size_t i = 0; i < items.size(); ++i) items[i].source_path = i < 78 ? "a.md" : i < 82 ? "b.md" : i < 85 ? "c.md" : "d.md";
    // The new paths are four characters long like "p.md", so the packing stays the same. Indexes
    // 78 and 79 are packed and 80 and 81 are not, which makes b.md the document cut short.
    EXPECT_EQ(build_extraction_chunks(items).omitted_paths, (std::vector<std::string>{"b.md", "c.md", "d.md"}));

    // Exactly 80 full chunks: nothing is omitted.
    items.resize(80);
    const auto full = build_extraction_chunks(items);
    EXPECT_EQ(full.chunks.size(), 80u);
    EXPECT_FALSE(full.truncated);
    EXPECT_TRUE(full.omitted_paths.empty());
}

TEST(ExtractionChunks, LabelListsEachProductOnceInByteOrder) {
    // Each item costs 20 + 64 + 10 = 94, so all four share one chunk. Uppercase letters sort
    // before lowercase ones by byte, and Admin and admin count as different products.
    const auto plan = build_extraction_chunks(
        {item(1, 20, 10, "Shop"), item(2, 20, 10, "Admin"), item(3, 20, 10, "Shop"), item(4, 20, 10, "admin")});
    ASSERT_EQ(plan.chunks.size(), 1u);
    EXPECT_EQ(plan.chunks[0].source_label, "Admin, Shop, admin");
}

}  // namespace
}  // namespace qorva::extraction
