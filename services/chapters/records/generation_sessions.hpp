// Where each chapter generation session was started: its product and
// outline node. The session routes choose their lane (that product's docs
// folder) on an I/O thread, where no file or database is read, so the
// places are kept in memory. Their home on disk is the chapter file itself:
// a generation writes its session id into the head of the node's chapter,
// in that product's docs folder, so a session of an earlier run is learnt
// again when the start reads each product's chapters (the chapter
// recovery). A session that no place is known for is no session: the
// routes never look for it in other products' folders.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "services/docs_store/chapters.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::chapters {

struct SessionPlace {
    std::int64_t product_id = 0;
    std::int64_t node_id = 0;
};

class GenerationSessions {
public:
    // A session started in this run.
    void remember(std::int64_t session_id, SessionPlace place);
    // The sessions one product's chapters carry, as the start reads them; a
    // session already known keeps its place (the first product holding it,
    // as with damaged data, where two folders hold the same chapter).
    void learn(std::int64_t product_id, const std::vector<docs_store::ChapterRecord>& chapters);
    std::optional<SessionPlace> find(std::int64_t session_id) const;

    // The products whose chapters the start has not read yet (a docs folder
    // on a share that has not answered since): a session unknown meanwhile
    // may be one of theirs.
    void expect(std::int64_t product_id);
    void read(std::int64_t product_id);
    std::optional<std::int64_t> unread_product() const;

private:
    mutable std::mutex mutex_;
    // One entry a generation ever started: a few dozen bytes each.
    std::unordered_map<std::int64_t, SessionPlace> places_;
    std::set<std::int64_t> unread_;
};

// Whether a chapter's head names a generation session: a session id that is
// not its node id. A file without a head reads with its node id there, and a
// hand-written chapter saved through the server keeps it; a generated id
// (the clock's milliseconds times a million) never is a node id.
bool names_generation_session(const docs_store::ChapterRecord& chapter);

// The table of the application state (made on first use).
GenerationSessions& generation_sessions(const AppState& state);

// A new session id for a generation of the product's node, remembered
// before the chapter that carries it is written.
std::int64_t new_generation_session(const AppState& state, std::int64_t product_id, std::int64_t node_id);

}  // namespace qorva::chapters
