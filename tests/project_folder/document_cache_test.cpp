#include "project_folder/document_cache.hpp"

#include <gtest/gtest.h>

namespace qorva {
namespace {

std::shared_ptr<const CachedProjectDocument> document(std::size_t body_bytes) {
    auto out = std::make_shared<CachedProjectDocument>();
    out->sections.push_back({"Title", std::string(body_bytes, 'x'), "a.md", std::nullopt, 1, 1, 2});
    return out;
}

// The cache stays within its bounds, the least recently used going first;
// a document larger than the whole bound is never kept.
TEST(ProjectDocumentCache, BoundedInDocumentsAndBytesLeastRecentlyUsedFirst) {
    ProjectDocumentCache cache;
    for (std::size_t i = 0; i < ProjectDocumentCache::kDocuments; ++i) cache.store(std::to_string(i), document(1));
    ASSERT_NE(cache.find("0"), nullptr);  // now the most recently used
    cache.store("one more", document(1));
    EXPECT_NE(cache.find("0"), nullptr);
    EXPECT_EQ(cache.find("1"), nullptr) << "the least recently used stays past the bound";
    EXPECT_NE(cache.find("2"), nullptr);
    EXPECT_NE(cache.find("one more"), nullptr);

    const std::size_t half = ProjectDocumentCache::kBytes / 2;
    cache.store("big", document(half));
    cache.store("bigger", document(half));
    EXPECT_EQ(cache.find("big"), nullptr);
    EXPECT_NE(cache.find("bigger"), nullptr);
    EXPECT_EQ(cache.find("2"), nullptr);

    cache.store("bigger", document(ProjectDocumentCache::kBytes));
    EXPECT_EQ(cache.find("bigger"), nullptr) << "a stored document too large for the bound is dropped";
}

}  // namespace
}  // namespace qorva
