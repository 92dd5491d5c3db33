// The documents of a docs root (the current one and the stored versions
// under ".cache/history/versions/<id>") and the ids handed out for new
// documents and nodes. Everything is read from the files at each call; the
// callers hold the docs-root lock, so an allocation and the save that uses
// its id never interleave with another.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "services/docs_store/outline.hpp"

namespace qorva::outline {

using docs_store::DocumentMeta;
using docs_store::ProjectDocsPaths;

struct ListedDocument {
    DocumentMeta meta;
    std::filesystem::path folder;  // where the document lies
    bool current = false;
};

// The document comment of a folder's README.md, or none when the file is
// missing, unreadable or has no readable comment (the rule load_docs_outline
// applies, without reading the nodes).
std::optional<DocumentMeta> read_document_meta(const std::filesystem::path& folder);

// The current document first, then every version folder whose name reads
// as a signed decimal equal to the id of the document in it; an id already
// listed is skipped, and among folders naming one number ("7", "07", "+7")
// the canonical "7" is tried first. Sorted by createdAt text, then id.
std::vector<ListedDocument> list_outline_documents(const ProjectDocsPaths& paths);

// The smallest document id above every id in use and the state counter.
std::int64_t next_outline_document_id(const ProjectDocsPaths& paths);
// As above, and records the id after it in state.json. Throws ApiError.
std::int64_t allocate_outline_document_id(const ProjectDocsPaths& paths);
// 1 + the largest version among the product's documents (saturating), or 1.
std::int64_t next_outline_version_number(const ProjectDocsPaths& paths, std::int64_t product_id);

// Hands out node ids above every id found in the docs root: the state
// counter, every node of every listed document and every number-named entry
// of "chapters". The scan runs once; `take` gives consecutive ids, the same
// ones that allocating one at a time would give, and `commit` records the
// next free id in state.json once. Throws ApiError.
class NodeIdAllocator {
public:
    explicit NodeIdAllocator(const ProjectDocsPaths& paths);
    std::int64_t take();
    // Writes state.json when an id was taken; a second call writes nothing new.
    void commit();

private:
    ProjectDocsPaths paths_;
    std::int64_t next_ = 1;
    bool taken_ = false;
    bool committed_ = false;
};

// One node id, recorded at once.
std::int64_t allocate_outline_node_id(const ProjectDocsPaths& paths);

}  // namespace qorva::outline
