// One outline agent job per product at a time.
//
// A generation reads the outline, runs the agent for minutes without any
// lock, then merges the answer into whatever is stored by then. Two jobs of
// one product would both merge: an answer that does not name existing nodes
// adds every node a second time. So a job claims its product for the whole
// run and a second start is refused with 409 "outline.generationRunning"
// until the claim ends, whichever way (HTTP route or WebSocket command) each
// job was started. The scoped adjustment merges the same way and takes the
// same claim.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

namespace qorva {
struct AppState;
}

namespace qorva::outline {

class GenerationClaims;

// Held for the whole job; the product is free again when it is destroyed.
class GenerationClaim {
public:
    GenerationClaim(const GenerationClaim&) = delete;
    GenerationClaim& operator=(const GenerationClaim&) = delete;
    ~GenerationClaim();

private:
    friend class GenerationClaims;
    GenerationClaim(std::shared_ptr<GenerationClaims> table, std::int64_t product_id);
    std::shared_ptr<GenerationClaims> table_;
    std::int64_t product_id_;
};

class GenerationClaims : public std::enable_shared_from_this<GenerationClaims> {
public:
    // Throws 409 "outline.generationRunning" while another job holds the product.
    std::unique_ptr<GenerationClaim> claim(std::int64_t product_id);

private:
    friend class GenerationClaim;
    void release(std::int64_t product_id);
    std::mutex mutex_;
    std::set<std::int64_t> running_;
};

// The table of the application state; an AppState built without one (a
// test that wires its own state) shares one table for the whole process.
GenerationClaims& generation_claims(const AppState& state);

}  // namespace qorva::outline
