// What was taken from each document of a project's material, kept between
// readings of the folder: the requirement list answers page after page from
// the same folder, and most of its documents have not changed in between.
// A document is read again when its stamp differs; one whose stamp had not
// settled when it was kept is read and compared by digest before its
// sections serve again (file times come from a coarse clock).
#pragma once

#include <cstddef>
#include <cstdint>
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

    mutable std::mutex mutex_;
    std::list<std::string> order_;  // most recently used first
    std::unordered_map<std::string, Slot> slots_;
    std::size_t bytes_ = 0;
    std::uint64_t documents_read_ = 0;
};

}  // namespace qorva
