/*
 * Exercises the document cache in two ways: what it keeps under its limits on count and bytes, and
 * how concurrent read_once calls share a reading. The concurrent test holds readings open with
 * promises and polls counters until the callers are in place, so its order of events does not rest
 * on sleeps.
 */
#include "project_folder/document_cache.hpp"

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace qorva {
namespace {

// The body length is what the tests vary to steer the size of an entry; the other fields are fixed
// filler.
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

    // Two such bodies use up the byte bound, so "big" has to go for "bigger" to stay. "2" was used
    // longer ago than "big" and goes before it.
    const std::size_t half = ProjectDocumentCache::kBytes / 2;
    cache.store("big", document(half));
    cache.store("bigger", document(half));
    EXPECT_EQ(cache.find("big"), nullptr);
    EXPECT_NE(cache.find("bigger"), nullptr);
    EXPECT_EQ(cache.find("2"), nullptr);

    // The key already holds a document that fits. Refusing the new one must also remove the old,
    // or find would return outdated content.
    cache.store("bigger", document(ProjectDocumentCache::kBytes));
    EXPECT_EQ(cache.find("bigger"), nullptr) << "a stored document too large for the bound is dropped";
}

// Callers that come while a document is read wait for that one reading;
// a reading at another stamp is a reading of its own, and a failed reading
// fails each caller that waited for it.
TEST(ProjectDocumentCache, RequestsForOneDocumentWaitForOneReading) {
    ProjectDocumentCache cache;
    const FileStamp stamp{1, 2, 3, 4, 5};
    FileStamp other = stamp;
    // One differing field is enough to make it another stamp.
    other.changed_ns = 6;
    std::atomic<int> readings{0};
    std::promise<void> release;
    const auto released = release.get_future().share();
    const auto slow = [&] {
        ++readings;
        released.wait();
        return document(1);
    };
    std::vector<std::future<std::shared_ptr<const CachedProjectDocument>>> callers;
    // The async policy is needed: a deferred call would not run before get(), and the loop below
    // would never end.
    callers.push_back(std::async(std::launch::async, [&] { return cache.read_once("a", stamp, slow); }));
    while (readings.load() == 0) std::this_thread::yield();
    for (int i = 0; i < 3; ++i) {
        callers.push_back(std::async(std::launch::async, [&] { return cache.read_once("a", stamp, slow); }));
    }
    while (cache.readers_waiting() < 3) std::this_thread::yield();
    // This runs on the test's own thread while the gate is still closed. If it joined the old
    // reading it would block for good, since the gate is opened only afterwards.
    const auto fresh = cache.read_once("a", other, [&] { ++readings; return document(2); });
    EXPECT_EQ(fresh->sections[0].body.size(), 2u) << "a changed stamp waited for the old reading";
    release.set_value();
    const auto first = callers[0].get();
    // Equal pointers show that the callers share one document, not equal copies.
    for (std::size_t i = 1; i < callers.size(); ++i) EXPECT_EQ(callers[i].get(), first);
    EXPECT_EQ(readings.load(), 2);
    EXPECT_EQ(cache.readers_waiting(), 0u);

    std::promise<void> fail;
    const auto failing = fail.get_future().share();
    std::atomic<bool> started{false};
    auto leader = std::async(std::launch::async, [&] {
        return cache.read_once("b", stamp, [&]() -> std::shared_ptr<const CachedProjectDocument> {
            started = true;
            failing.wait();
            throw std::runtime_error("cannot read document");
        });
    });
    while (!started) std::this_thread::yield();
    // The gate of slow is already open, so a reading of its own would succeed and raise the count
    // to 3.
    auto follower = std::async(std::launch::async, [&] { return cache.read_once("b", stamp, slow); });
    while (cache.readers_waiting() < 1) std::this_thread::yield();
    fail.set_value();
    EXPECT_THROW(leader.get(), std::runtime_error);
    EXPECT_THROW(follower.get(), std::runtime_error);
    EXPECT_EQ(readings.load(), 2) << "a caller read again while the reading it waited for failed";
}

}  // namespace
}  // namespace qorva
