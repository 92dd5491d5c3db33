// What was taken from each document of a project's material, kept between
// readings of the folder: the requirement list answers page after page from
// the same folder, and most of its documents have not changed in between.
// A document is read again when its stamp differs; one whose stamp had not
// settled when it was kept is read and compared by digest before its
// sections serve again (file times come from a coarse clock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/file_stamp.hpp"
#include "formats/markdown_sections.hpp"

namespace qorva {

struct CachedProjectDocument {
    FileStamp stamp;
    bool settled = false;
    std::string digest;  // SHA-256 of the bytes, hexadecimal
    // The document's sections; `readable` false when no text could be taken
    // from these bytes (they are not tried again until they change).
    bool readable = true;
    // Why not, when the reader said more than that no text could be taken
    // (one of the kOmitted… words); empty otherwise.
    std::string_view unreadable_reason;
    std::vector<ProjectDocumentSection> sections;
};

// Thread-safe; bounded in documents and in bytes of section text, the
// least recently used going first.
class ProjectDocumentCache {
public:
    std::shared_ptr<const CachedProjectDocument> find(const std::string& key);
    void store(const std::string& key, std::shared_ptr<const CachedProjectDocument> document);

    // One reading of a document at a time: the first caller for `key` at
    // `stamp` runs `read`; callers for the same key and stamp meanwhile wait
    // for its result (or its exception), and none reads again. A changed
    // stamp is another reading.
    using Reading = std::function<std::shared_ptr<const CachedProjectDocument>()>;
    std::shared_ptr<const CachedProjectDocument> read_once(const std::string& key, const FileStamp& stamp,
                                                           const Reading& read);
    // How many callers wait for another's reading now.
    std::size_t readers_waiting() const;

    // How many documents had their text taken while this cache was used:
    // what a reading spared shows here.
    std::uint64_t documents_read() const;
    void count_read();

    static constexpr std::size_t kDocuments = 4096;
    static constexpr std::size_t kBytes = 64 * 1024 * 1024;

private:
    struct Slot {
        std::shared_ptr<const CachedProjectDocument> document;
        std::size_t bytes = 0;
        std::list<std::string>::iterator order;
    };
    void drop_oldest();

    using Result = std::shared_future<std::shared_ptr<const CachedProjectDocument>>;
    struct Flight {
        FileStamp stamp;
        Result result;
    };

    mutable std::mutex mutex_;
    std::unordered_multimap<std::string, Flight> flights_;  // readings under way, by key
    std::size_t waiting_ = 0;
    std::list<std::string> order_;  // most recently used first
    std::unordered_map<std::string, Slot> slots_;
    std::size_t bytes_ = 0;
    std::uint64_t documents_read_ = 0;
};

}  // namespace qorva
