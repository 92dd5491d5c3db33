/*
 * Lets the realtime layer start outline jobs through its own service interface. Each call packs
 * its arguments into one OutlineJobInput, runs the matching job function and turns the result into
 * the realtime view. The service holds no state, so calls share nothing through it.
 */
#include "services/outline/outline_jobs_service.hpp"

#include "services/outline/agent_jobs.hpp"

namespace qorva::outline {
namespace {

OutlineJobInput job_input(std::int64_t product_id, const std::optional<std::string>& notes,
                          qorva::OutlineScanPolicy scan_policy, const realtime::OutlineProgressSink& progress,
                          const realtime::OutlineAbandoned& abandoned) {
    OutlineJobInput input;
    input.product_id = product_id;
    input.notes = notes;
    // The policy becomes a plain flag: any value other than supplement_code leaves the code
    // supplement off.
    input.supplement_code = scan_policy == qorva::OutlineScanPolicy::supplement_code;
    input.progress = progress;
    input.abandoned = abandoned;
    return input;
}

class AgentOutlineService final : public realtime::OutlineService {
public:
    qorva::OutlineView run_outline_generation(const AppState& state, std::int64_t product_id,
                                              const std::optional<std::string>& notes,
                                              qorva::OutlineScanPolicy scan_policy,
                                              const realtime::OutlineProgressSink& progress,
                                              const realtime::OutlineAbandoned& abandoned) override {
        // The outline:: prefix is needed, because the member function of the same name would
        // otherwise hide the free function.
        return to_realtime_view(
            outline::run_outline_generation(state, job_input(product_id, notes, scan_policy, progress, abandoned)));
    }
    qorva::OutlineView run_outline_adjustment(const AppState& state, std::int64_t product_id,
                                              std::int64_t scope_node_id, const std::optional<std::string>& notes,
                                              qorva::OutlineScanPolicy scan_policy,
                                              const realtime::OutlineProgressSink& progress,
                                              const realtime::OutlineAbandoned& abandoned) override {
        // The scope node travels beside the input, which has the same form for both jobs.
        return to_realtime_view(outline::run_outline_adjustment(
            state, job_input(product_id, notes, scan_policy, progress, abandoned), scope_node_id));
    }
};

}  // namespace

// The class is local to this source file, so callers get it through this function and know it by
// its interface alone.
std::shared_ptr<realtime::OutlineService> make_outline_job_service() { return std::make_shared<AgentOutlineService>(); }

}  // namespace qorva::outline
