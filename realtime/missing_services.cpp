// Stand-ins for subsystems that are not present: every lookup finds nothing.
#include "realtime/services.hpp"

#include "server/app_state.hpp"
#include "server/error.hpp"

namespace qorva::realtime {
namespace {

class MissingChapterBatchService final : public ChapterBatchService {
public:
    ChapterBatchReceiver subscribe_updates() override { return updates_.subscribe(); }
    ChapterBatchView start_chapter_batch(const AppState&, std::int64_t, std::int64_t, std::int64_t, bool, bool,
                                         const std::optional<std::string>&) override {
        throw not_found("product.notFound");
    }
    ChapterBatchView fill_missing_chapter_batch(const AppState&, std::int64_t, std::int64_t) override {
        throw not_found("product.notFound");
    }
    ChapterBatchView cancel_chapter_batch(const AppState&, const std::string&) override {
        throw not_found("chapterBatch.notFound");
    }
    std::optional<ChapterBatchView> get_chapter_batch(const std::string&) override { return std::nullopt; }

private:
    BroadcastChannel<ChapterBatchView> updates_{kUpdateCapacity};
};

template <class Interface, class Missing>
Interface& service_or_missing(const std::shared_ptr<Interface>& service) {
    if (service) return *service;
    static Missing missing;
    return missing;
}

}  // namespace

OutlineService& outline_service_of(const AppState& state) {
    // The outline jobs are installed at start-up; a state without them is a wiring fault.
    if (!state.outline_jobs) throw internal_error_from("outline jobs not installed");
    return *state.outline_jobs;
}
ChapterBatchService& chapter_batch_service_of(const AppState& state) {
    return service_or_missing<ChapterBatchService, MissingChapterBatchService>(state.chapter_batches);
}
ExplorationStateService& exploration_state_service_of(const AppState& state) {
    // The live state is assembled at start-up; a state without it is a wiring fault.
    if (!state.exploration_state) throw internal_error_from("exploration state not installed");
    return *state.exploration_state;
}
ExplorationBatchService& exploration_batch_service_of(const AppState& state) {
    // Start-up always installs the exploration batches; a state without them is a wiring fault.
    if (!state.exploration_batches) throw internal_error_from("exploration batch service not installed");
    return *state.exploration_batches;
}
DirectWriteService& direct_write_service_of(const AppState& state) {
    // Start-up always installs the direct-write service; a state without it is a wiring fault.
    if (!state.direct_writes) throw internal_error_from("direct write service not installed");
    return *state.direct_writes;
}

}  // namespace qorva::realtime
