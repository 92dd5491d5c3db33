/*
 * Keeps documents under a key in a least-recently-used cache and lets concurrent callers share one
 * reading. slots_ holds the entries, order_ their keys by last use and bytes_ the sum of their
 * sizes; the three change together under mutex_. read_once works only on flights_, so looking a
 * document up before it and storing the result after it are separate calls.
 */
#include "project_folder/document_cache.hpp"

namespace qorva {
namespace {

// What the document holds, as the allocator gave it (capacities, not
// lengths): the bound is on the memory kept, and a body built up line by
// line holds more than its text.
std::size_t size_of(const CachedProjectDocument& document) {
    std::size_t bytes = sizeof(CachedProjectDocument) + document.digest.capacity() +
                        document.sections.capacity() * sizeof(ProjectDocumentSection);
    for (const auto& section : document.sections) {
        bytes += section.title.capacity() + section.body.capacity() + section.source_path.capacity() +
                 (section.source_url ? section.source_url->capacity() : 0);
    }
    return bytes;
}

}  // namespace

std::shared_ptr<const CachedProjectDocument> ProjectDocumentCache::find(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto found = slots_.find(key);
    if (found == slots_.end()) return nullptr;
    // splice moves the list node without invalidating iterators, so the position kept in the slot
    // still holds.
    order_.splice(order_.begin(), order_, found->second.order);
    return found->second.document;
}

void ProjectDocumentCache::store(const std::string& key, std::shared_ptr<const CachedProjectDocument> document) {
    const std::size_t bytes = size_of(*document) + key.size();
    std::lock_guard lock(mutex_);
    // The old entry goes first, so its size is not counted twice. If the new document is then too
    // large, the key is left with no entry.
    if (const auto found = slots_.find(key); found != slots_.end()) {
        bytes_ -= found->second.bytes;
        order_.erase(found->second.order);
        slots_.erase(found);
    }
    // A document larger than the whole bound is read each time, never kept.
    if (bytes > kBytes) return;
    order_.push_front(key);
    slots_.emplace(key, Slot{std::move(document), bytes, order_.begin()});
    bytes_ += bytes;
    while (slots_.size() > kDocuments || bytes_ > kBytes) drop_oldest();
}

// The caller holds mutex_ and has made sure there is an entry. The key is looked up before
// pop_back destroys it; callers that still hold the document keep it alive.
void ProjectDocumentCache::drop_oldest() {
    const auto found = slots_.find(order_.back());
    bytes_ -= found->second.bytes;
    slots_.erase(found);
    order_.pop_back();
}

std::shared_ptr<const CachedProjectDocument> ProjectDocumentCache::read_once(const std::string& key, const FileStamp& stamp,
                                                                            const Reading& read) {
    std::unique_lock lock(mutex_);
    const auto [first, last] = flights_.equal_range(key);
    for (auto at = first; at != last; ++at) {
        if (at->second.stamp != stamp) continue;
        // The future is copied under the lock, so the wait does not depend on the flight staying
        // in the map.
        const Result result = at->second.result;
        ++waiting_;
        lock.unlock();
        struct Done {
            ProjectDocumentCache& cache;
            // Runs after get() returns or throws, so the count of waiting callers falls in both
            // cases.
            ~Done() {
                std::lock_guard again(cache.mutex_);
                --cache.waiting_;
            }
        } done{*this};
        return result.get();
    }
    std::promise<std::shared_ptr<const CachedProjectDocument>> promise;
    const auto flight = flights_.emplace(key, Flight{stamp, promise.get_future().share()});
    lock.unlock();
    std::shared_ptr<const CachedProjectDocument> document;
    std::exception_ptr failure;
    try {
        document = read();
    } catch (...) {
        // Held back so that the callers waiting on the promise get the same exception as this one.
        failure = std::current_exception();
    }
    lock.lock();
    flights_.erase(flight);
    lock.unlock();
    if (failure) {
        promise.set_exception(failure);
        std::rethrow_exception(failure);
    }
    promise.set_value(document);
    return document;
}

std::size_t ProjectDocumentCache::readers_waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

std::uint64_t ProjectDocumentCache::documents_read() const {
    std::lock_guard lock(mutex_);
    return documents_read_;
}

void ProjectDocumentCache::count_read() {
    std::lock_guard lock(mutex_);
    ++documents_read_;
}

}  // namespace qorva
