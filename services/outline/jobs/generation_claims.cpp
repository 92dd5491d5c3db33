/*
 * Keeps the set of products with a running job behind one mutex. claim inserts the id and returns
 * an object whose destructor erases it, so a job that throws frees its product too.
 */
#include "services/outline/jobs/generation_claims.hpp"

#include "core/app_state.hpp"
#include "core/error.hpp"

namespace qorva::outline {

GenerationClaim::GenerationClaim(std::shared_ptr<GenerationClaims> table, std::int64_t product_id)
    : table_(std::move(table)), product_id_(product_id) {}

GenerationClaim::~GenerationClaim() { table_->release(product_id_); }

std::unique_ptr<GenerationClaim> GenerationClaims::claim(std::int64_t product_id) {
    {
        std::lock_guard guard(mutex_);
        // insert reports false for an id already present, which is the refusal.
        if (!running_.insert(product_id).second) throw conflict("outline.generationRunning");
    }
    // The claim shares ownership of the table, so release still has one to work on. The table must
    // itself be held by a shared_ptr for shared_from_this to work.
    return std::unique_ptr<GenerationClaim>(new GenerationClaim(shared_from_this(), product_id));
}

void GenerationClaims::release(std::int64_t product_id) {
    std::lock_guard guard(mutex_);
    running_.erase(product_id);
}

GenerationClaims& generation_claims(const AppState& state) {
    return make_feature_state<GenerationClaims>(state);
}

}  // namespace qorva::outline
