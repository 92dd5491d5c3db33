// What a manual recording moves out of the controlled page: the drained
// recorder queue turned into numbered events and session steps, and the
// screenshot frames taken when the page navigates or opens a dialog.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "services/docs_store/recordings.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

class ExplorationService;
class RunnerSession;

inline constexpr std::string_view kDrainRecordedEventsScript =
    "(() => { const events = Array.isArray(window.__qorvaEvents) ? window.__qorvaEvents : (window.__qorvaEvents = []); "
    "return events.splice(0, events.length); })()";

// The recording's own bookkeeping, owned by its run.
struct RecordingProgress {
    std::int64_t product_id = 0;
    std::string recording_id;
    std::uint64_t event_counter = 0;
    std::uint64_t frame_counter = 0;
    std::optional<std::string> last_scroll_path;
    std::optional<std::string> last_page_key;
    docs_store::RecordingManifest manifest;
};

struct RecordedStep {
    std::string kind;
    std::string path;
    std::string dialog_key;
    std::uint64_t sequence = 0;
};

struct EventDescription {
    std::string title;
    std::string detail;
};

struct PageChange {
    RecordedStep step;
    std::string key;
};

std::vector<Json> drain_recorded_events(RunnerSession& runner);
Json normalize_recorded_event_json(const Json& raw);
bool skip_repeated_scroll(const Json& event, std::optional<std::string>& last_scroll_path);
EventDescription describe_recorded_event(const Json& event);
// Numbers and stores the drained events, records one session step each.
std::vector<RecordedStep> record_drained_events(const std::vector<Json>& drained, std::chrono::milliseconds elapsed,
                                                ExplorationService& service, RecordingProgress& progress);
std::optional<PageChange> find_uncaptured_page_change(const std::vector<RecordedStep>& steps,
                                                      const std::optional<std::string>& last_page_key);
// Stores frames/NNNNNN.png; returns its relative path and size. Throws ApiError.
std::pair<std::string, std::uint64_t> capture_recording_frame(std::optional<std::uint64_t> event_sequence,
                                                              const AppState& state, RunnerSession& runner,
                                                              RecordingProgress& progress, bool full_page);
void capture_after_page_change(const std::vector<RecordedStep>& steps, const AppState& state, RunnerSession& runner,
                               RecordingProgress& progress);
void set_toolbar_host_visibility(RunnerSession& runner, bool visible);

}  // namespace qorva::exploration
